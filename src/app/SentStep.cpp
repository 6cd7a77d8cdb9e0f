#include "app/SentStep.h"

#include "services/SupabaseServiceError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

SentStep::Answer SentStep::answerOf(const std::optional<SupabaseServiceError> &error)
{
    if (!error)
        return Answer::Carried;
    if (error->isNotSent())
        return Answer::NotSent;
    // An answer that cannot be read tells no more than none.
    if (error->isLostAnswer() || error->isUnreadableAnswer())
        return Answer::Lost;
    return error->httpStatus() >= 500 ? Answer::ServerError : Answer::Refused;
}

SentStep::Decision SentStep::decide(Answer answer, bool afterLostSend, Sign sign)
{
    switch (answer) {
    case Answer::Carried:
        return {Outcome::Made};
    case Answer::Lost:
    case Answer::ServerError:
        // A server error may come after the commit: as unknown as no answer.
        return {Outcome::Unknown};
    case Answer::NotSent:
    case Answer::Refused:
        // This send did nothing; an earlier one may have.
        return {afterLostSend ? Outcome::Unknown : Outcome::NotMade};
    case Answer::NoMatch:
        // This device's own mark on the row is proof on any send. Without
        // it, a first send that found the row moved on did nothing; only
        // the send after a lost one may find its own earlier change there.
        if (sign == Sign::Shows)
            return {Outcome::Made};
        if (!afterLostSend)
            return {Outcome::NotMade};
        switch (sign) {
        case Sign::Shows:
            return {Outcome::Made};
        case Sign::Contradicts:
            return {Outcome::NotMade};
        case Sign::LikelyNotMade:
            return {Outcome::NotMade, true};
        case Sign::LikelyMade:
        case Sign::CannotTell:
            // A write that left almost always reached the backend.
            return {Outcome::Made, true};
        }
    }
    return {Outcome::Unknown};
}

SentStep::Retry SentStep::retryOf(const std::optional<SupabaseServiceError> &error)
{
    switch (answerOf(error)) {
    case Answer::Carried:
    case Answer::NoMatch:
        return Retry::None;
    case Answer::NotSent:
    case Answer::Lost:
    case Answer::ServerError:
        return Retry::Timer;
    case Answer::Refused:
        break;
    }
    const int status = error->httpStatus();
    if (status == 401)
        return Retry::Session;
    // Only a refusal the backend answered with a 4xx lasts; an answer that
    // could not be read, or an error in a 200, is tried again.
    if (status == 429 || status < 400 || status >= 500)
        return Retry::Timer;
    return Retry::Final;
}

std::optional<QString> SentStep::holdStatusOf(const SupabaseServiceError &error)
{
    // The payment function passes the provider's refusal on with the
    // status it answered: "HTTP 400: {"error":"... has a status of
    // canceled."}".
    if (error.kind() != SupabaseServiceError::Kind::EdgeFunctionError || error.httpStatus() != 400)
        return std::nullopt;
    const QString payload = error.payload();
    const qsizetype body = payload.indexOf(QLatin1Char('{'));
    if (body < 0)
        return std::nullopt;
    const QJsonValue text
        = QJsonDocument::fromJson(payload.mid(body).toUtf8()).object().value(QLatin1String("error"));
    if (!text.isString())
        return std::nullopt;
    static const QRegularExpression named(QStringLiteral("has a status of ([a-z_]+)\\.$"));
    const QRegularExpressionMatch match = named.match(text.toString());
    // A hold still held is not what the refusal is about.
    if (!match.hasMatch() || match.captured(1) == QLatin1String("requires_capture"))
        return std::nullopt;
    return match.captured(1);
}
