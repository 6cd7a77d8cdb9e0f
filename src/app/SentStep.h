#pragma once

#include <optional>

class SupabaseServiceError;

// What became of a step of a stake's money once it was sent, decided in one
// place from how the request ended and what the backend shows afterwards.
//
// A request that never left, or that was answered with an error, was not
// carried out; one that left and got no answer may have been. A step whose
// earlier send went unanswered stays unknown until something shows what
// became of that send: only then is the row (or balance) read for this
// device's mark, and where it cannot tell, the step is taken as made and the
// caller says so.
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

    static Answer answerOf(const std::optional<SupabaseServiceError> &error);
    // afterLostSend: an earlier send of this very request went unanswered.
    static Decision decide(Answer answer, bool afterLostSend, Sign sign = Sign::CannotTell);
    // Tried again later (on the journal's timer): an outcome still unknown,
    // or a request the server could not carry out now.
    static bool retried(Answer answer) { return answer == Answer::Lost || answer == Answer::ServerError; }
};
