#include "model/PomodoroSession.h"

#include "model/JsonCodec.h"
#include "model/SessionTime.h"
#include "platform/Clock.h"

#include <limits>

QJsonObject PomodoroSession::toJson() const
{
    QJsonObject o;
    o.insert("id", id);
    o.insert("blocklists", JsonCodec::stringListToJson(blocklists));
    o.insert("workTimeMinutes", workTimeMinutes);
    o.insert("breakTimeMinutes", breakTimeMinutes);
    o.insert("totalCycles", totalCycles);
    o.insert("currentCycle", currentCycle);
    o.insert("isWorkPhase", isWorkPhase);
    o.insert("startTime", JsonCodec::timeToJson(startTime));
    o.insert("currentPhaseStartTime", JsonCodec::timeToJson(currentPhaseStartTime));
    o.insert("currentPhaseEndTime", JsonCodec::timeToJson(currentPhaseEndTime));
    JsonCodec::insertIfPresent(o, "stakeId", stakeId);
    JsonCodec::insertIfPresent(o, "stakePaymentIntentId", stakePaymentIntentId);
    JsonCodec::insertIfPresent(o, "stakeAmountCents", stakeAmountCents);
    o.insert("stakeIsTrial", stakeIsTrial);
    o.insert("penaltyFreeBreaks", penaltyFreeBreaks);
    o.insert("isActive", isActive);
    JsonCodec::insertIfPresent(o, "historyId", historyId);
    return o;
}

std::optional<PomodoroSession> PomodoroSession::fromJson(const QJsonValue &value)
{
    JsonCodec::ObjectReader r(value);
    PomodoroSession s;
    s.id = r.string("id");
    s.blocklists = r.stringList("blocklists");
    s.workTimeMinutes = r.integer("workTimeMinutes");
    s.breakTimeMinutes = r.integer("breakTimeMinutes");
    s.totalCycles = r.integer("totalCycles");
    s.currentCycle = r.integer("currentCycle");
    s.isWorkPhase = r.boolean("isWorkPhase");
    s.startTime = r.time("startTime");
    s.currentPhaseStartTime = r.time("currentPhaseStartTime");
    s.currentPhaseEndTime = r.time("currentPhaseEndTime");
    s.stakeId = r.optionalString("stakeId");
    s.stakePaymentIntentId = r.optionalString("stakePaymentIntentId");
    s.stakeAmountCents = r.optionalInteger("stakeAmountCents");
    s.stakeIsTrial = r.boolean("stakeIsTrial");
    s.penaltyFreeBreaks = r.boolean("penaltyFreeBreaks");
    s.isActive = r.boolean("isActive");
    s.historyId = r.optionalString("historyId");
    if (!r.ok())
        return std::nullopt;
    return s;
}

double PomodoroSession::phaseProgress() const
{
    const qint64 minutes = isWorkPhase ? workTimeMinutes : breakTimeMinutes;
    return SessionTime::elapsedFraction(double(minutes) * 60.0, currentPhaseEndTime);
}

bool PomodoroSession::advancePhase()
{
    const QDateTime now = Clock::now();
    if (isWorkPhase) {
        // The last work phase is followed by a break too.
        isWorkPhase = false;
        currentPhaseStartTime = now;
        currentPhaseEndTime = SessionTime::addMinutes(now, breakTimeMinutes);
        return false;
    }
    if (currentCycle < std::numeric_limits<qint64>::max())
        ++currentCycle;
    if (currentCycle <= totalCycles) {
        isWorkPhase = true;
        currentPhaseStartTime = now;
        currentPhaseEndTime = SessionTime::addMinutes(now, workTimeMinutes);
        return false;
    }
    isActive = false;
    return true;
}
