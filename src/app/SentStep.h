#pragma once

#include <QString>

#include <optional>

class SupabaseServiceError;

// What became of a step of a stake's money once it was sent, decided in one
// place from how the request ended and what the backend shows afterwards.
//
// A request that never left, or that was refused (a 4xx), was not carried
// out; one that left and got no answer, or was answered with a server error
// (a gateway's 502 or 504 often comes after the database committed), may
// have been. A step whose earlier send went unanswered stays unknown until
// something shows what became of that send: only then is the row (or
// balance) read for this device's mark, and where it cannot tell, the step
// is taken as made and the caller says so. A conditional write that matched
// nothing did nothing on this send, whatever became of the row since.
struct SentStep
{
    enum class Outcome
    {
        Made,
        NotMade,
        Unknown,
    };
    // How the request ended.
    enum class Answer
    {
        Carried, // answered: carried out
        NoMatch, // answered: a conditional write found nothing as this device saw it
        NotSent, // never left
        Lost, // left, and no answer came whole and readable
        Refused, // answered with an error that will not change (a 4xx)
        ServerError, // answered with an error of the server's (a 5xx)
    };
    // What the row or balance, read again, shows of this device's change.
    enum class Sign
    {
        Shows, // its mark is there
        Contradicts, // it cannot have been made
        LikelyMade, // what it asked is there, but no mark of its own
        LikelyNotMade, // what it was conditional on is there still
        CannotTell,
    };
    struct Decision
    {
        Outcome outcome = Outcome::Unknown;
        // Made only by inference: the caller says so, with the amount and
        // the way it would err.
        bool inferred = false;

        bool operator==(const Decision &) const = default;
    };

    // What is done with a step a send did not finish.
    enum class Retry
    {
        None, // nothing: the send carried it out
        Timer, // sent again on its entry's own timer: never left, lost, a 5xx, a 429
        Session, // a 401 (the token expired): sent again once the session is valid
        Final, // refused for good (any other 4xx): said once, what was taken for it paid back
    };

    static Answer answerOf(const std::optional<SupabaseServiceError> &error);
    // afterLostSend: an earlier send of this very request went unanswered.
    static Decision decide(Answer answer, bool afterLostSend, Sign sign = Sign::CannotTell);
    static Retry retryOf(const std::optional<SupabaseServiceError> &error);
    // The card provider's refusal to release or capture a hold that names
    // the hold's status ("canceled", "succeeded"...): the hold is no longer
    // held, and the release or charge has nothing left to do. Nothing for
    // any other answer, an error in a 200 or an expired token among them.
    static std::optional<QString> holdStatusOf(const SupabaseServiceError &error);
};
