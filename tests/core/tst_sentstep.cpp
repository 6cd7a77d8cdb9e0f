// What became of a sent step of a stake's money: made, not made or unknown,
// from how its request ended and what the row or balance shows.

#include "app/SentStep.h"
#include "platform/BackendError.h"
#include "services/SupabaseServiceError.h"

#include <QTest>

// Table-driven checks of four SentStep functions. answerOf turns a finished request's error, or
// its absence, into an Answer. decide combines that Answer with whether an earlier send was lost
// and with the Sign read afterwards, giving a Decision with an outcome and an inferred flag.
// retryOf picks how a failure is retried, and holdStatusOf reads a hold's status out of a payment
// function refusal. Each _data slot builds rows from the SupabaseServiceError and BackendError
// factories, and its paired slot fetches one row and compares the result of a single call. The
// metatype declarations let the enum columns live in QTest rows.
Q_DECLARE_METATYPE(SentStep::Answer)
Q_DECLARE_METATYPE(SentStep::Sign)
Q_DECLARE_METATYPE(SentStep::Outcome)
Q_DECLARE_METATYPE(SentStep::Retry)

class TestSentStep : public QObject
{
    Q_OBJECT

private slots:
    void answerKinds_data();
    void answerKinds();
    void outcomes_data();
    void outcomes();
    void retries_data();
    void retries();
    void holdStatus_data();
    void holdStatus();
};

void TestSentStep::answerKinds_data()
{
    // A null optional stands for a request that came back with no error at all.
    QTest::addColumn<std::optional<SupabaseServiceError>>("error");
    QTest::addColumn<SentStep::Answer>("answer");

    using Error = SupabaseServiceError;
    QTest::addRow("answered") << std::optional<Error>() << SentStep::Answer::Carried;
    // A NotSent backend error means the request never left this device; decide treats that answer
    // as not made on a first send.
    QTest::addRow("never left") << std::optional(
        Error::backend(BackendError(BackendError::Kind::NotSent, "Connection refused")))
                                << SentStep::Answer::NotSent;
    // A network failure after sending is Lost, because the server may or may not have acted before
    // the connection failed.
    QTest::addRow("left, no answer") << std::optional(
        Error::backend(BackendError(BackendError::Kind::Network, "The request timed out.")))
                                     << SentStep::Answer::Lost;
    // An HTTP refusal that carries a database error code is Refused, which decide turns into not
    // made unless an earlier send was lost.
    QTest::addRow("refused by the database")
        << std::optional(Error::backend(BackendError(BackendError::Kind::Http, "duplicate", 409, "23505")))
        << SentStep::Answer::Refused;
    // A 503 is ServerError rather than Refused, because decide keeps a server error Unknown
    // instead of not made.
    QTest::addRow("server error") << std::optional(
        Error::backend(BackendError(BackendError::Kind::Http, "busy", 503)))
                                  << SentStep::Answer::ServerError;
    // Payment function errors are judged by their HTTP status just as backend ones are: this 400
    // is Refused and the 502 below is ServerError.
    QTest::addRow("payment function refusal") << std::optional(Error::edgeFunctionError(
        "HTTP 400: {\"error\":\"You cannot cancel this PaymentIntent because it has a status of "
        "canceled.\"}",
        400)) << SentStep::Answer::Refused;
    QTest::addRow("payment function failure")
        << std::optional(Error::edgeFunctionError("HTTP 502: Bad Gateway", 502))
        << SentStep::Answer::ServerError;
    // Answered, and what the answer says cannot be read: no more is known
    // than without one.
    QTest::addRow("hold answered without its id")
        << std::optional(Error::noDataReturned()) << SentStep::Answer::Lost;
    // A 200 whose body is not rows is Lost, not Carried: the server answered, but nothing in the
    // answer can be read.
    QTest::addRow("rows that are not JSON") << std::optional(
        Error::backend(BackendError(BackendError::Kind::InvalidResponse, "not JSON rows", 200)))
                                            << SentStep::Answer::Lost;
    QTest::addRow("unreadable row") << std::optional(
        Error::unreadableRow("stakes", "the column \"id\" is missing"))
                                    << SentStep::Answer::Lost;
    QTest::addRow("payment function answer not JSON")
        << std::optional(Error::unreadableJson("not JSON")) << SentStep::Answer::Lost;
    // A write that waited on its session never left when the session could
    // not be had, whatever became of the refresh.
    QTest::addRow("refresh lost before the write") << std::optional(
        Error::backend(BackendError(BackendError::Kind::Network, "The request timed out.").beforeSending()))
                                                   << SentStep::Answer::NotSent;
    // Even a 400 from the refresh counts as NotSent once beforeSending marks it, so the HTTP
    // status alone does not make an answer Refused.
    QTest::addRow("refresh refused before the write") << std::optional(
        Error::backend(BackendError(BackendError::Kind::Http, "Invalid Refresh Token", 400).beforeSending()))
                                                      << SentStep::Answer::NotSent;
    // A missing session and a signed-out user also leave the write unsent.
    QTest::addRow("no session") << std::optional(
        Error::backend(BackendError(BackendError::Kind::SessionMissing, "Auth session missing!")))
                                << SentStep::Answer::NotSent;
    QTest::addRow("not signed in") << std::optional(Error::notAuthenticated()) << SentStep::Answer::NotSent;
    // A stake changed elsewhere is judged Refused, like a database refusal, and not Lost.
    QTest::addRow("changed elsewhere") << std::optional(Error::stakeChanged()) << SentStep::Answer::Refused;
}

void TestSentStep::answerKinds()
{
    QFETCH(std::optional<SupabaseServiceError>, error);
    QFETCH(SentStep::Answer, answer);
    // answerOf takes the optional itself, so the null row checks that no error means Carried.
    QCOMPARE(SentStep::answerOf(error), answer);
}

void TestSentStep::outcomes_data()
{
    QTest::addColumn<SentStep::Answer>("answer");
    // True when this send repeats an earlier one whose answer was lost.
    QTest::addColumn<bool>("afterLostSend");
    // What reading the row or balance after the send suggests about the step.
    QTest::addColumn<SentStep::Sign>("sign");
    QTest::addColumn<SentStep::Outcome>("outcome");
    // True when the outcome rests on a guess from the row rather than on the answer or on this
    // device's mark.
    QTest::addColumn<bool>("inferred");

    using A = SentStep::Answer;
    using S = SentStep::Sign;
    using O = SentStep::Outcome;
    // A Carried answer settles Made on its own, with nothing inferred.
    QTest::addRow("carried out") << A::Carried << false << S::CannotTell << O::Made << false;
    // Only a request that left can be lost.
    QTest::addRow("never left") << A::NotSent << false << S::CannotTell << O::NotMade << false;
    // A lost answer leaves the outcome Unknown, since the request left and nothing came back.
    QTest::addRow("lost") << A::Lost << false << S::CannotTell << O::Unknown << false;
    QTest::addRow("refused") << A::Refused << false << S::CannotTell << O::NotMade << false;
    // A gateway's 502 or 504 often comes after the database committed.
    QTest::addRow("server error") << A::ServerError << false << S::CannotTell << O::Unknown << false;
    QTest::addRow("server error after a lost send")
        << A::ServerError << true << S::CannotTell << O::Unknown << false;
    // After a lost send, this one's failure says nothing of the first.
    QTest::addRow("never left after a lost send")
        << A::NotSent << true << S::CannotTell << O::Unknown << false;
    QTest::addRow("refused after a lost send") << A::Refused << true << S::CannotTell << O::Unknown << false;
    // This device's own mark is proof on any send; without it a first send
    // that met the row changed did nothing.
    QTest::addRow("first send, no row, mark there") << A::NoMatch << false << S::Shows << O::Made << false;
    QTest::addRow("first send, no row") << A::NoMatch << false << S::CannotTell << O::NotMade << false;
    QTest::addRow("resend, mark there") << A::NoMatch << true << S::Shows << O::Made << false;
    QTest::addRow("resend, row rules it out") << A::NoMatch << true << S::Contradicts << O::NotMade << false;
    // On a resend that met no match, LikelyMade and LikelyNotMade settle the outcome, but only as
    // an inference.
    QTest::addRow("resend, row names the asked amount")
        << A::NoMatch << true << S::LikelyMade << O::Made << true;
    QTest::addRow("resend, row resolved at the seen amount")
        << A::NoMatch << true << S::LikelyNotMade << O::NotMade << true;
    // With nothing to read from the row, a resend that met no match is taken as made and flagged
    // inferred, whereas a first send in the same state was not made.
    QTest::addRow("resend, row cannot tell") << A::NoMatch << true << S::CannotTell << O::Made << true;
}

void TestSentStep::outcomes()
{
    QFETCH(SentStep::Answer, answer);
    QFETCH(bool, afterLostSend);
    QFETCH(SentStep::Sign, sign);
    QFETCH(SentStep::Outcome, outcome);
    QFETCH(bool, inferred);
    // Both fields are compared, so the right outcome reached by the wrong path, inferred where it
    // should be proven or the reverse, still fails.
    const SentStep::Decision decision = SentStep::decide(answer, afterLostSend, sign);
    QCOMPARE(decision.outcome, outcome);
    QCOMPARE(decision.inferred, inferred);
}

void TestSentStep::retries_data()
{
    QTest::addColumn<std::optional<SupabaseServiceError>>("error");
    QTest::addColumn<SentStep::Retry>("retry");

    using Error = SupabaseServiceError;
    using R = SentStep::Retry;
    // Builds a backend HTTP refusal from a status and an optional database code; the message is
    // the same in every row, so only status and code can steer retryOf.
    const auto http = [](int status, const char *code = "") {
        return std::optional(Error::backend(BackendError(BackendError::Kind::Http, "refused", status, code)));
    };
    // No error means nothing to retry.
    QTest::addRow("answered") << std::optional<Error>() << R::None;
    // A send that never left and a lost one both wait for the timer, like the busy, gateway and
    // rate-limit statuses below.
    QTest::addRow("never left") << std::optional(
        Error::backend(BackendError(BackendError::Kind::NotSent, "Connection refused")))
                                << R::Timer;
    QTest::addRow("lost") << std::optional(
        Error::backend(BackendError(BackendError::Kind::Network, "The request timed out.")))
                          << R::Timer;
    QTest::addRow("gateway timeout") << http(504) << R::Timer;
    QTest::addRow("server busy") << http(503) << R::Timer;
    QTest::addRow("too many requests") << http(429) << R::Timer;
    // A 401 from either the database or a payment function asks for the session to be renewed
    // before the next try.
    QTest::addRow("expired token") << http(401) << R::Session;
    QTest::addRow("payment function, expired token") << std::optional(
        Error::edgeFunctionError("HTTP 401: {\"code\":401,\"message\":\"Invalid JWT\"}", 401))
                                                     << R::Session;
    // Other 4xx refusals are Final, with or without a database code.
    QTest::addRow("forbidden") << http(403, "42501") << R::Final;
    QTest::addRow("not found") << http(404) << R::Final;
    QTest::addRow("duplicate key") << http(409, "23505") << R::Final;
    QTest::addRow("payment function refusal")
        << std::optional(Error::edgeFunctionError("HTTP 400: {\"error\":\"Invalid JSON body\"}", 400))
        << R::Final;
    // An error in a 200 is no lasting refusal.
    QTest::addRow("error in a 200") << std::optional(Error::edgeFunctionError("Stripe is down")) << R::Timer;
}

void TestSentStep::retries()
{
    QFETCH(std::optional<SupabaseServiceError>, error);
    QFETCH(SentStep::Retry, retry);
    QCOMPARE(SentStep::retryOf(error), retry);
}

void TestSentStep::holdStatus_data()
{
    QTest::addColumn<std::optional<SupabaseServiceError>>("error");
    QTest::addColumn<QString>("status"); // empty: the hold's status is not what the answer is about

    using Error = SupabaseServiceError;
    // A 400 from the payment function that names the hold as canceled or succeeded yields that
    // status word, without its trailing full stop.
    QTest::addRow("cancelled") << std::optional(Error::edgeFunctionError(
        "HTTP 400: {\"error\":\"You cannot cancel this PaymentIntent because it has a status of "
        "canceled.\"}",
        400)) << "canceled";
    QTest::addRow("captured") << std::optional(Error::edgeFunctionError(
        "HTTP 400: {\"error\":\"This PaymentIntent could not be captured because it has a status of "
        "succeeded.\"}",
        400)) << "succeeded";
    // Refusals with other statuses give no hold status, even when their body is an error object.
    QTest::addRow("expired token") << std::optional(
        Error::edgeFunctionError("HTTP 401: {\"code\":401,\"message\":\"Invalid JWT\"}", 401))
                                   << "";
    QTest::addRow("forbidden") << std::optional(
        Error::edgeFunctionError("HTTP 403: {\"error\":\"Forbidden\"}", 403))
                               << "";
    QTest::addRow("unknown hold") << std::optional(
        Error::edgeFunctionError("HTTP 404: {\"error\":\"No such payment_intent: 'pi_1'\"}", 404))
                                  << "";
    QTest::addRow("too many requests")
        << std::optional(Error::edgeFunctionError("HTTP 429: {\"error\":\"Too many requests\"}", 429)) << "";
    // The provider's text in a 200 carries no refusal.
    QTest::addRow("error in a 200") << std::optional(
        Error::edgeFunctionError("You cannot cancel this PaymentIntent because it has a status of canceled."))
                                    << "";
    QTest::addRow("another refusal") << std::optional(
        Error::edgeFunctionError("HTTP 400: {\"error\":\"Missing payment_intent_id\"}", 400))
                                     << "";
    // A requires_capture status is not returned, unlike canceled and succeeded above.
    QTest::addRow("still held") << std::optional(Error::edgeFunctionError(
        "HTTP 400: {\"error\":\"... because it has a status of requires_capture.\"}", 400))
                                << "";
    // The same wording in a backend error, rather than a payment function one, is not read.
    QTest::addRow("row refused") << std::optional(
        Error::backend(BackendError(BackendError::Kind::Http, "has a status of canceled.", 400)))
                                 << "";
}

void TestSentStep::holdStatus()
{
    QFETCH(std::optional<SupabaseServiceError>, error);
    QFETCH(QString, status);
    // Every row supplies an error, because it is dereferenced here; value_or turns an absent
    // status into a null QString, which compares equal to the empty expected text.
    QCOMPARE(SentStep::holdStatusOf(*error).value_or(QString()), status);
}

// Runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(TestSentStep)
#include "tst_sentstep.moc"
