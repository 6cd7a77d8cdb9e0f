#include "app/SentStep.h"

#include "services/SupabaseServiceError.h"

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
        return {Outcome::Unknown};
    case Answer::NotSent:
    case Answer::Refused:
    case Answer::ServerError:
        // This send did nothing; an earlier one may have.
        return {afterLostSend ? Outcome::Unknown : Outcome::NotMade};
    case Answer::NoMatch:
        // A first send that found the row moved on did nothing; only the
        // send after a lost one may find its own earlier change there.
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
