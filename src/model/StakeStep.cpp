#include "model/StakeStep.h"

#include "model/JsonCodec.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<StakeStep::Kind, const char *>, 8> kKindNames {{
    {StakeStep::Kind::Hold, "hold"},
    {StakeStep::Kind::InsertRow, "insertRow"},
    {StakeStep::Kind::WriteAmount, "writeAmount"},
    {StakeStep::Kind::WriteStatus, "writeStatus"},
    {StakeStep::Kind::Credits, "credits"},
    {StakeStep::Kind::Release, "release"},
    {StakeStep::Kind::Charge, "charge"},
    {StakeStep::Kind::Local, "local"},
}};

constexpr std::array<std::pair<StakeStep::State, const char *>, 3> kStateNames {{
    {StakeStep::State::Pending, "pending"},
    {StakeStep::State::Sent, "sent"},
    {StakeStep::State::Done, "done"},
}};

template <typename E, std::size_t N>
std::optional<E> fromName(const std::array<std::pair<E, const char *>, N> &names, const QString &name)
{
    for (const auto &[value, text] : names) {
        if (name == QLatin1String(text))
            return value;
    }
    return std::nullopt;
}

template <typename E, std::size_t N>
QString nameOf(const std::array<std::pair<E, const char *>, N> &names, E value)
{
    for (const auto &[known, text] : names) {
        if (known == value)
            return QString::fromLatin1(text);
    }
    return {};
}

} // namespace

QString stakeStepKindName(StakeStep::Kind kind)
{
    return nameOf(kKindNames, kind);
}

StakeStep StakeStep::of(Kind kind, qint64 amountCents, const std::optional<QString> &paymentIntentId)
{
    StakeStep step;
    step.kind = kind;
    step.amountCents = amountCents;
    step.paymentIntentId = paymentIntentId;
    return step;
}

QJsonObject StakeStep::toJson() const
{
    QJsonObject o;
    o.insert("kind", stakeStepKindName(kind));
    o.insert("state", nameOf(kStateNames, state));
    o.insert("amountCents", amountCents);
    JsonCodec::insertIfPresent(o, "paymentIntentId", paymentIntentId);
    o.insert("status", status.toJson());
    JsonCodec::insertIfPresent(o, "creditsFrom", creditsFrom);
    JsonCodec::insertIfPresent(o, "creditsTo", creditsTo);
    JsonCodec::insertIfPresent(o, "resolvedAt", resolvedAt);
    if (noMatchAfterLostSend)
        o.insert("noMatchAfterLostSend", *noMatchAfterLostSend);
    return o;
}

std::optional<StakeStep> StakeStep::fromJson(const QJsonValue &value)
{
    JsonCodec::ObjectReader r(value);
    StakeStep s;
    const QString kind = r.string("kind");
    const QString state = r.string("state");
    s.amountCents = r.integer("amountCents");
    s.paymentIntentId = r.optionalString("paymentIntentId");
    s.status = r.value<StakeStatus>("status");
    s.creditsFrom = r.optionalInteger("creditsFrom");
    s.creditsTo = r.optionalInteger("creditsTo");
    s.resolvedAt = r.optionalString("resolvedAt");
    s.noMatchAfterLostSend = r.optionalBoolean("noMatchAfterLostSend");
    // Written by the version before: when its insert was sent.
    r.optionalInteger("sentAtMs");
    r.optionalInteger("deadlineMs");
    if (!r.ok())
        return std::nullopt;
    std::optional<Kind> k = fromName(kKindNames, kind);
    if (kind == QLatin1String("deleteRow")) {
        // The version before deleted the row of a placement it took back;
        // that is now a withdrawal like any other.
        k = Kind::WriteStatus;
        s.status = StakeStatus::Removed;
    }
    const std::optional<State> st = fromName(kStateNames, state);
    if (!k || !st)
        return std::nullopt;
    s.kind = *k;
    s.state = *st;
    // A credit change known to be sent names its compare-and-set.
    if (s.kind == Kind::Credits && s.state == State::Sent && (!s.creditsFrom || !s.creditsTo))
        return std::nullopt;
    // A release or charge names its hold.
    if ((s.kind == Kind::Release || s.kind == Kind::Charge) && !s.paymentIntentId)
        return std::nullopt;
    return s;
}
