/*
 * Table-driven QtTest checks for the HTTP/1.x framing helpers that a proxy uses. They cover where
 * a head ends, how it splits into start-line words and header lines, how a request or response
 * body is delimited, how heads are rewritten for forwarding, when an upgrade is granted, how
 * bodies are consumed bit by bit, and how CONNECT and absolute-form targets are read. Each test
 * slot has a _data companion whose rows QtTest runs through one at a time, with QFETCH taking that
 * row's columns. Most checks first turn raw bytes into a Head with parseHead and then pass that
 * Head to the helper under test, so they rely on parsing succeeding. Where a test chooses the
 * syntax, response heads are read Lenient and requests Strict.
 */
#include "blocking/HttpFraming.h"

#include <QTest>

using namespace HttpFraming;

// Registers BodyKind as a Qt meta-type so it can serve as a column type in framing_data and be
// read back with QFETCH in framing.
Q_DECLARE_METATYPE(HttpFraming::BodyKind)

class TestHttpFraming : public QObject
{
    Q_OBJECT

private slots:
    // Each slot is paired with its _data slot, which runs first and fills the rows the slot is
    // then run against.
    void findHeadEnd_data();
    void findHeadEnd();
    void parseHead_data();
    void parseHead();
    void blankBareCarriageReturns_data();
    void blankBareCarriageReturns();
    void framing_data();
    void framing();
    void endsConnection_data();
    void endsConnection();
    void forwardHeads_data();
    void forwardHeads();
    void upgrades_data();
    void upgrades();
    // Feeds each row's bytes to one reader all at once and to another one byte at a time, and
    // expects both to end the same way.
    void bodyReader_data();
    void bodyReader();
    void connectTarget_data();
    void connectTarget();
    void absoluteTarget_data();
    void absoluteTarget();
};

// The expected end is the offset just past the blank line, where the body starts; -1 means no
// complete head has arrived. For the CR LF row, "GET / HTTP/1.1\r\n" is 16 bytes, "Host: a\r\n"
// adds 9 and the blank "\r\n" adds 2, giving 27.
void TestHttpFraming::findHeadEnd_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qsizetype>("end");

    QTest::addRow("CR LF") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n\r\nbody") << qsizetype(27);
    // With bare LF endings the lines are 15 and 8 bytes long and the blank line is 1, giving 24.
    QTest::addRow("bare LF") << QByteArray("GET / HTTP/1.1\nHost: a\n\nbody") << qsizetype(24);
    // A line ended by a bare LF and then followed by a CR LF blank line still ends the head: 15
    // bytes plus 2 gives 17.
    QTest::addRow("LF then CR LF") << QByteArray("GET / HTTP/1.1\n\r\nx") << qsizetype(17);
    QTest::addRow("not arrived") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n") << qsizetype(-1);
    // A trailing CR without its LF is not yet an end, so a read that stops there has to wait for
    // more bytes.
    QTest::addRow("blank line cut between CR and LF") << QByteArray("GET / HTTP/1.1\r\n\r") << qsizetype(-1);
    // Only LF ends a line, so a run of CRs never makes the blank line.
    QTest::addRow("CR alone does not end a line") << QByteArray("GET / HTTP/1.1\r\r\r\r") << qsizetype(-1);
    // Empty input has no end and gives -1, not 0.
    QTest::addRow("empty") << QByteArray() << qsizetype(-1);
}

void TestHttpFraming::findHeadEnd()
{
    QFETCH(QByteArray, data);
    QFETCH(qsizetype, end);
    // The loop after this restarts the search at every offset from 0 to end - 4, each of which
    // lies before a four-byte CR LF CR LF terminator. Rows that expect -1 skip the loop because
    // end > 0 fails.
    QCOMPARE(HttpFraming::findHeadEnd(data), end);
    // Looking on from any earlier point of a read finds the same end.
    for (qsizetype from = 0; end > 0 && from < end - 3; ++from)
        QCOMPARE(HttpFraming::findHeadEnd(data, from), end);
}

void TestHttpFraming::parseHead_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("valid");
    // Why an invalid head is invalid, for the log; empty for a valid one.
    QTest::addColumn<QByteArray>("reason");
    // The start line is split into at most three words. The third keeps whatever follows the
    // second separator, so a reason phrase such as "Not Modified" stays whole.
    QTest::addColumn<QList<QByteArray>>("words");
    // Header names in the order they appear, lower-cased: "X-Y" is expected back as "x-y".
    QTest::addColumn<QList<QByteArray>>("names");
    QTest::addColumn<bool>("http10");

    using L = QList<QByteArray>;
    // The padding around the X-Y value affects neither validity nor the name, which is
    // lower-cased.
    QTest::addRow("request") << QByteArray("GET http://a/ HTTP/1.1\r\nHost: a\r\nX-Y:  v \r\n\r\n") << true
                             << QByteArray() << L {"GET", "http://a/", "HTTP/1.1"} << L {"host", "x-y"}
                             << false;
    QTest::addRow("response with a reason of several words")
        << QByteArray("HTTP/1.1 304 Not Modified\r\n\r\n") << true << QByteArray()
        << L {"HTTP/1.1", "304", "Not Modified"} << L {} << false;
    // Bare LF line ends are accepted, and the HTTP/1.0 version sets http10.
    QTest::addRow("HTTP/1.0 request") << QByteArray("GET / HTTP/1.0\n\n") << true << QByteArray()
                                      << L {"GET", "/", "HTTP/1.0"} << L {} << true;
    QTest::addRow("HTTP/1.0 response") << QByteArray("HTTP/1.0 200 OK\r\n\r\n") << true << QByteArray()
                                       << L {"HTTP/1.0", "200", "OK"} << L {} << true;
    // The extra spaces after the method are skipped, but the third word keeps the two spaces left
    // before it, so "  HTTP/1.1" is expected.
    QTest::addRow("spaces between words") << QByteArray("GET   /a   HTTP/1.1\r\n\r\n") << true << QByteArray()
                                          << L {"GET", "/a", "  HTTP/1.1"} << L {} << false;
    // Strict syntax refuses a continuation line that starts with whitespace. The words are still
    // filled in, so the start line has already been split when the header lines are checked.
    QTest::addRow("folded header line")
        << QByteArray("GET / HTTP/1.1\r\nX: 1\r\n chunked\r\n\r\n") << false
        << QByteArray("folded header line") << L {"GET", "/", "HTTP/1.1"} << L {} << false;
    // Each invalid row names the exact reason text the parser reports, and parseHead compares it
    // byte for byte.
    QTest::addRow("header without a colon")
        << QByteArray("GET / HTTP/1.1\r\nX 1\r\n\r\n") << false << QByteArray("header line without a colon")
        << L {"GET", "/", "HTTP/1.1"} << L {} << false;
    QTest::addRow("header with an empty name")
        << QByteArray("GET / HTTP/1.1\r\n: 1\r\n\r\n") << false << QByteArray("empty header name")
        << L {"GET", "/", "HTTP/1.1"} << L {} << false;
    // Whitespace between a header name and its colon makes the head invalid, even for a framing
    // header such as Transfer-Encoding.
    QTest::addRow("space before the colon")
        << QByteArray("GET / HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n") << false
        << QByteArray("blank in a header name") << L {"GET", "/", "HTTP/1.1"} << L {} << false;
    // A head with no blank line is refused before its start line is split, so no words are
    // expected.
    QTest::addRow("no blank line") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n") << false
                                   << QByteArray("no blank line ends the head") << L {} << L {} << false;
    QTest::addRow("ends in a CR without its LF")
        << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n\r") << false << QByteArray("no blank line ends the head")
        << L {} << L {} << false;
    // A tab inside a value is accepted, unlike the other control characters in the rows below.
    QTest::addRow("tab in a value") << QByteArray("GET / HTTP/1.1\r\nX-A: 1\t2\r\n\r\n") << true
                                    << QByteArray() << L {"GET", "/", "HTTP/1.1"} << L {"x-a"} << false;
    // A CR that is not followed by LF counts as a control character rather than a line break, so
    // the text after it cannot turn into a second header line.
    QTest::addRow("CR that ends no line")
        << QByteArray("GET / HTTP/1.1\r\nX-A: a\rTransfer-Encoding: chunked\r\n\r\n") << false
        << QByteArray("control character in a header line") << L {"GET", "/", "HTTP/1.1"} << L {} << false;
    QTest::addRow("CR before a line's CR LF")
        << QByteArray("GET / HTTP/1.1\r\nX-A: a\r\r\n\r\n") << false
        << QByteArray("control character in a header line") << L {"GET", "/", "HTTP/1.1"} << L {} << false;
    // A control character in the start line is reported before any split, so no words are
    // expected.
    QTest::addRow("CR in the start line")
        << QByteArray("HTTP/1.1 200 OK\rX-A: a\r\n\r\n") << false
        << QByteArray("control character in the start line") << L {} << L {} << false;
    // QByteArrayLiteral keeps the embedded NUL; a QByteArray built from a C string would stop at
    // it.
    QTest::addRow("NUL in a value") << QByteArrayLiteral("GET / HTTP/1.1\r\nX-A: a\0b\r\n\r\n") << false
                                    << QByteArray("control character in a header line")
                                    << L {"GET", "/", "HTTP/1.1"} << L {} << false;
    // This head starts with "HTTP/" and so is read Lenient. Lenient reading lets an odd colonless
    // line through, as forwardHeads shows, but a NUL in it still makes the head invalid.
    QTest::addRow("NUL in a response's odd line, read leniently")
        << QByteArrayLiteral("HTTP/1.1 200 OK\r\nodd \0 line\r\n\r\n") << false
        << QByteArray("control character in a header line") << L {"HTTP/1.1", "200", "OK"} << L {} << false;
    // Even leniently, a colonless line that begins with Transfer-Encoding is refused, whereas the
    // plain odd line in forwardHeads is accepted.
    QTest::addRow("framing header without a colon, read leniently")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding chunked\r\n\r\n") << false
        << QByteArray("header line without a colon") << L {"HTTP/1.1", "200", "OK"} << L {} << false;
    // Control characters inside a header name are checked just as they are in values.
    QTest::addRow("control character in a name")
        << QByteArray("GET / HTTP/1.1\r\nX\x1b-A: a\r\n\r\n") << false
        << QByteArray("control character in a header line") << L {"GET", "/", "HTTP/1.1"} << L {} << false;
    // DEL counts as a control character as well.
    QTest::addRow("DEL in the request line")
        << QByteArray("GET /\x7f HTTP/1.1\r\n\r\n") << false
        << QByteArray("control character in the start line") << L {} << L {} << false;
}

void TestHttpFraming::parseHead()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, valid);
    QFETCH(QByteArray, reason);
    QFETCH(QList<QByteArray>, words);
    QFETCH(QList<QByteArray>, names);
    QFETCH(bool, http10);

    // Responses are read leniently.
    const Head parsed = HttpFraming::parseHead(head,
        head.startsWith("HTTP/") ? HttpFraming::HeaderSyntax::Lenient : HttpFraming::HeaderSyntax::Strict);
    QCOMPARE(parsed.valid, valid);
    // A valid head must report an empty reason, so this comparison also catches a reason left over
    // on success.
    QCOMPARE(parsed.reason.toByteArray(), reason);
    QList<QByteArray> parsedWords;
    for (const QByteArrayView w : parsed.words)
        parsedWords.append(w.toByteArray());
    QCOMPARE(parsedWords, words);
    // For an invalid head only validity, reason and words are compared; headers and the version
    // flag are not checked.
    if (!valid)
        return;
    QList<QByteArray> parsedNames;
    for (const HeaderLine &h : parsed.headers)
        parsedNames.append(h.name);
    QCOMPARE(parsedNames, names);
    QCOMPARE(parsed.http10, http10);
}

// Each CR that is not followed by LF is replaced in place by a space, so the length never changes.
// CR LF and bare LF line ends stay as they are.
void TestHttpFraming::blankBareCarriageReturns_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("blanked");

    QTest::addRow("CR inside a value")
        << QByteArray("HTTP/1.1 200 OK\r\nX-A: a\rTransfer-Encoding: chunked\r\n\r\n")
        << QByteArray("HTTP/1.1 200 OK\r\nX-A: a Transfer-Encoding: chunked\r\n\r\n");
    QTest::addRow("CR in the status line")
        << QByteArray("HTTP/1.1 200 OK\rX-A: a\r\n\r\n") << QByteArray("HTTP/1.1 200 OK X-A: a\r\n\r\n");
    // Both CRs before the final CR LF become spaces; only the CR that pairs with the LF remains.
    QTest::addRow("CRs before a line's CR LF")
        << QByteArray("HTTP/1.1 200 OK\r\r\r\nX: 1\n\n") << QByteArray("HTTP/1.1 200 OK  \r\nX: 1\n\n");
    QTest::addRow("line endings kept")
        << QByteArray("HTTP/1.1 200 OK\r\nX: 1\n\r\n") << QByteArray("HTTP/1.1 200 OK\r\nX: 1\n\r\n");
}

void TestHttpFraming::blankBareCarriageReturns()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, blanked);

    // Works in place through the raw pointer and size; calling data() on the non-const copy
    // detaches it from the row's stored value.
    HttpFraming::blankBareCarriageReturns(head.data(), head.size());
    QCOMPARE(head, blanked);
    // The lines a reader downstream finds are the ones the proxy reads.
    const Head parsed = HttpFraming::parseHead(head, HttpFraming::HeaderSyntax::Lenient);
    QVERIFY(parsed.valid);
    QCOMPARE(parsed.headers.size(), head.count('\n') - 2);
}

void TestHttpFraming::framing_data()
{
    QTest::addColumn<QByteArray>("head");
    // An empty method selects requestFraming; otherwise the method is the one the response
    // answers, which is how HEAD responses are told apart.
    QTest::addColumn<QByteArray>("method"); // of the request a response answers; empty for a request
    QTest::addColumn<bool>("valid");
    QTest::addColumn<BodyKind>("kind");
    // The body length, expected to be 0 unless the kind is Length.
    QTest::addColumn<qint64>("length");

    // Builds a POST head from the given header lines plus the blank line that ends it.
    const auto request
        = [](const char *headers) { return "POST /p HTTP/1.1\r\n" + QByteArray(headers) + "\r\n"; };
    QTest::addRow("request, no body") << request("") << QByteArray() << true << BodyKind::None << qint64(0);
    QTest::addRow("request, length") << request("Content-Length: 12\r\n") << QByteArray() << true
                                     << BodyKind::Length << qint64(12);
    // Leading zeros are accepted, so 007 gives 7.
    QTest::addRow("request, length with leading zeros")
        << request("Content-Length: 007\r\n") << QByteArray() << true << BodyKind::Length << qint64(7);
    // A zero length is reported as None with length 0, not as Length.
    QTest::addRow("request, length zero")
        << request("Content-Length: 0\r\n") << QByteArray() << true << BodyKind::None << qint64(0);
    // Repeated Content-Length headers with equal values are accepted, whatever the case of the
    // name.
    QTest::addRow("request, the same length twice") << request("Content-Length: 3\r\ncontent-length: 3\r\n")
                                                    << QByteArray() << true << BodyKind::Length << qint64(3);
    // Differing Content-Length values make the request invalid instead of one of them being
    // picked.
    QTest::addRow("request, two different lengths") << request("Content-Length: 3\r\nContent-Length: 4\r\n")
                                                    << QByteArray() << false << BodyKind::None << qint64(0);
    QTest::addRow("request, length that is no number")
        << request("Content-Length: 3a\r\n") << QByteArray() << false << BodyKind::None << qint64(0);
    // Only digits are accepted, so a leading plus sign is refused.
    QTest::addRow("request, signed length")
        << request("Content-Length: +3\r\n") << QByteArray() << false << BodyKind::None << qint64(0);
    QTest::addRow("request, empty length")
        << request("Content-Length:\r\n") << QByteArray() << false << BodyKind::None << qint64(0);
    // A value that does not fit in 64 bits is refused rather than wrapped.
    QTest::addRow("request, length beyond 64 bits") << request("Content-Length: 99999999999999999999\r\n")
                                                    << QByteArray() << false << BodyKind::None << qint64(0);
    QTest::addRow("request, chunked") << request("Transfer-Encoding: chunked\r\n") << QByteArray() << true
                                      << BodyKind::Chunked << qint64(0);
    // Codings are matched without regard to case, and chunked only has to be the last one listed.
    QTest::addRow("request, chunked in capitals after another coding")
        << request("Transfer-Encoding: gzip, CHUNKED\r\n") << QByteArray() << true << BodyKind::Chunked
        << qint64(0);
    // With both headers present chunked decides, and lengthOverridden is set, as framing checks.
    QTest::addRow("request, chunked beside a length")
        << request("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n") << QByteArray() << true
        << BodyKind::Chunked << qint64(0);
    // A request whose last coding is not chunked is invalid, since its end cannot be found.
    QTest::addRow("request, chunked not last") << request("Transfer-Encoding: chunked, gzip\r\n")
                                               << QByteArray() << false << BodyKind::None << qint64(0);
    // HTTP/1.0 knows no transfer coding: where the message ends is in doubt.
    QTest::addRow("request, HTTP/1.0 with chunked coding")
        << QByteArray("POST /p HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n") << QByteArray() << false
        << BodyKind::None << qint64(0);
    // The same doubt makes an HTTP/1.0 response carrying a coding invalid, even with a length
    // beside it.
    QTest::addRow("response, HTTP/1.0 with chunked coding and a length")
        << QByteArray("HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n")
        << QByteArray("GET") << false << BodyKind::None << qint64(0);
    QTest::addRow("response, chunked beside a length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n")
        << QByteArray("GET") << true << BodyKind::Chunked << qint64(0);
    // A response to HEAD has no body whatever its framing headers say, yet lengthOverridden is
    // still expected to be true.
    QTest::addRow("response to HEAD, chunked beside a length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n")
        << QByteArray("HEAD") << true << BodyKind::None << qint64(0);
    // An unknown last coding makes a request invalid; in a response the body runs until close
    // instead, as a later row shows.
    QTest::addRow("request, unknown coding")
        << request("Transfer-Encoding: gzip\r\n") << QByteArray() << false << BodyKind::None << qint64(0);
    QTest::addRow("response, length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n")
                                      << QByteArray("GET") << true << BodyKind::Length << qint64(5);
    QTest::addRow("response, HEAD has no body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n")
                                                << QByteArray("HEAD") << true << BodyKind::None << qint64(0);
    // 304 and 204 responses carry no body even with a Content-Length header.
    QTest::addRow("response, 304 has no body")
        << QByteArray("HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n") << QByteArray("GET") << true
        << BodyKind::None << qint64(0);
    QTest::addRow("response, 204 has no body") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n")
                                               << QByteArray("GET") << true << BodyKind::None << qint64(0);
    // Interim 1xx responses carry no body.
    QTest::addRow("response, interim has no body")
        << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") << QByteArray("POST") << true << BodyKind::None
        << qint64(0);
    QTest::addRow("response, chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                                       << QByteArray("GET") << true << BodyKind::Chunked << qint64(0);
    QTest::addRow("response, other coding runs until close")
        << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n") << QByteArray("GET") << true
        << BodyKind::UntilClose << qint64(0);
    // With neither a length nor a coding, a response body lasts until the connection closes.
    QTest::addRow("response, neither runs until close")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\n") << QByteArray("GET") << true << BodyKind::UntilClose
        << qint64(0);
    QTest::addRow("response, lengths that differ")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n")
        << QByteArray("GET") << false << BodyKind::None << qint64(0);
    // A status line without a numeric code is invalid.
    QTest::addRow("response, no status code")
        << QByteArray("HTTP/1.1 OK\r\n\r\n") << QByteArray("GET") << false << BodyKind::None << qint64(0);
    // Passing a request head to responseFraming is refused.
    QTest::addRow("response, not a response")
        << QByteArray("GET / HTTP/1.1\r\n\r\n") << QByteArray("GET") << false << BodyKind::None << qint64(0);
}

void TestHttpFraming::framing()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, method);
    QFETCH(bool, valid);
    QFETCH(BodyKind, kind);
    QFETCH(qint64, length);

    // Parsed with the default syntax for both requests and responses.
    const Head parsed = HttpFraming::parseHead(head);
    const Framing framing = method.isEmpty() ? HttpFraming::requestFraming(parsed)
                                             : HttpFraming::responseFraming(parsed, method);
    QCOMPARE(framing.valid, valid);
    // For invalid framing the kind and length are not compared.
    if (!valid)
        return;
    // For the "response, 204" row this expects None with length 0.
    QCOMPARE(framing.kind, kind);
    QCOMPARE(framing.length, length);
    // A coding overrides a length beside it.
    QCOMPARE(framing.lengthOverridden,
        head.contains("Transfer-Encoding") && head.toLower().contains("content-length"));
}

// HTTP/1.1 stays open unless a Connection header lists close. The options are compared without
// regard to case, across comma lists and repeated headers. HTTP/1.0 ends the connection unless it
// lists keep-alive.
void TestHttpFraming::endsConnection_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("ends");

    QTest::addRow("HTTP/1.1") << QByteArray("GET / HTTP/1.1\r\n\r\n") << false;
    QTest::addRow("HTTP/1.1, close") << QByteArray("GET / HTTP/1.1\r\nConnection: Keep-Alive, CLOSE\r\n\r\n")
                                     << true;
    QTest::addRow("close in a second header")
        << QByteArray("GET / HTTP/1.1\r\nConnection: x\r\nConnection: close\r\n\r\n") << true;
    QTest::addRow("HTTP/1.0") << QByteArray("GET / HTTP/1.0\r\n\r\n") << true;
    QTest::addRow("HTTP/1.0, keep-alive")
        << QByteArray("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n") << false;
    QTest::addRow("HTTP/1.0 response") << QByteArray("HTTP/1.0 200 OK\r\n\r\n") << true;
    QTest::addRow("HTTP/1.1 response, close")
        << QByteArray("HTTP/1.1 200 OK\r\nconnection:close\r\n\r\n") << true;
}

void TestHttpFraming::endsConnection()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, ends);
    // Takes only the parsed head and works alike for requests and responses.
    QCOMPARE(HttpFraming::endsConnection(HttpFraming::parseHead(head)), ends);
}

void TestHttpFraming::forwardHeads_data()
{
    // Chooses forwardRequestHead or forwardResponseHead.
    QTest::addColumn<bool>("request");
    QTest::addColumn<QByteArray>("head");
    // Whether the forwarded head must end the connection; when set, a Connection: close line is
    // written last.
    QTest::addColumn<bool>("close");
    QTest::addColumn<QByteArray>("forwarded");

    // The absolute target becomes the origin form "/x". Connection, Proxy-Connection and
    // Keep-Alive are removed, and Host is written straight after the request line.
    QTest::addRow("request line in origin form, hop-by-hop headers dropped")
        << true
        << QByteArray("GET http://a/x HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\nProxy-Connection: "
                      "keep-alive\r\nKeep-Alive: 5\r\nAccept: */*\r\n\r\n")
        << false << QByteArray("GET /x HTTP/1.1\r\nHost: a\r\nAccept: */*\r\n\r\n");
    // Host is added even though the client sent none, and the client's Connection: close is
    // replaced by the one added for the close column.
    QTest::addRow("request that ends its connection")
        << true << QByteArray("GET http://a/x HTTP/1.1\r\nConnection: close\r\n\r\n") << true
        << QByteArray("GET /x HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    QTest::addRow("length beside chunked coding is dropped")
        << true
        << QByteArray("POST http://a/x HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n")
        << false << QByteArray("POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Upgrade is kept, while Connection is rewritten as a lower-case "upgrade" placed after the
    // other headers.
    QTest::addRow("upgrade keeps its Connection header")
        << true << QByteArray("GET http://a/x HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n")
        << false
        << QByteArray("GET /x HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: upgrade\r\n\r\n");
    // Without the upgrade option in Connection, the Upgrade header is treated as a plain
    // hop-by-hop header and removed.
    QTest::addRow("Upgrade without its Connection option is dropped")
        << true << QByteArray("GET http://a/x HTTP/1.1\r\nUpgrade: websocket\r\n\r\n") << false
        << QByteArray("GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
    // An HTTP/1.0 request loses its Upgrade and, with close set, gets Connection: close.
    QTest::addRow("HTTP/1.0 asks for no switch")
        << true << QByteArray("GET http://a/x HTTP/1.0\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n")
        << true << QByteArray("GET /x HTTP/1.0\r\nHost: a\r\nConnection: close\r\n\r\n");
    // With bare LF line ends the request line stays in absolute form and no Host is added. The
    // appended Connection: close uses the same bare LF ends.
    QTest::addRow("bare line feeds: request line as it came")
        << true << QByteArray("GET http://a/x HTTP/1.1\nHost: a\n\n") << true
        << QByteArray("GET http://a/x HTTP/1.1\nHost: a\nConnection: close\n\n");
    // The origin learns the host from the target; the proxy's credentials stay with it.
    QTest::addRow("Host from the target, not the client's")
        << true
        << QByteArray("GET http://a/x HTTP/1.1\r\nAccept: */*\r\nHost: blocked.example\r\nhost: b\r\n"
                      "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n")
        << false << QByteArray("GET /x HTTP/1.1\r\nHost: a\r\nAccept: */*\r\n\r\n");
    // The host is lower-cased and keeps its non-default port, so A.example:8080 becomes
    // a.example:8080.
    QTest::addRow("Host with the target's port")
        << true << QByteArray("GET http://A.example:8080/x HTTP/1.1\r\n\r\n") << false
        << QByteArray("GET /x HTTP/1.1\r\nHost: a.example:8080\r\n\r\n");
    // The default port 80 is left out of Host.
    QTest::addRow("Host without the default port")
        << true << QByteArray("GET http://a:80/x HTTP/1.1\r\n\r\n") << false
        << QByteArray("GET /x HTTP/1.1\r\nHost: a\r\n\r\n");
    // An IPv6 literal keeps its brackets and is followed by its port.
    QTest::addRow("Host of an IPv6 literal")
        << true << QByteArray("GET http://[::1]:81/x HTTP/1.1\r\n\r\n") << false
        << QByteArray("GET /x HTTP/1.1\r\nHost: [::1]:81\r\n\r\n");
    // A non-ASCII host is written in its ASCII-compatible IDNA form.
    QTest::addRow("Host of an international name")
        << true << QByteArray("GET http://www.bücher.de/x HTTP/1.1\r\n\r\n") << false
        << QByteArray("GET /x HTTP/1.1\r\nHost: www.xn--bcher-kva.de\r\n\r\n");
    // Headers that Connection names are removed (X-Hop and TE), but Transfer-Encoding stays even
    // though it is named, since removing it would change where the body ends.
    QTest::addRow("request headers that Connection names are dropped, framing ones kept")
        << true
        << QByteArray("POST http://a/x HTTP/1.1\r\nConnection: X-Hop, te, Transfer-Encoding\r\nX-Hop: 1\r\n"
                      "TE: trailers\r\nTransfer-Encoding: chunked\r\nX-End: 1\r\n\r\n")
        << false
        << QByteArray("POST /x HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nX-End: 1\r\n\r\n");
    // A keep-alive Connection header in a response is removed, and nothing is added when close is
    // false.
    QTest::addRow("response kept alive")
        << false << QByteArray("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n")
        << false << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    // With close set, Connection: close is appended after the existing headers.
    QTest::addRow("response that ends the connection")
        << false << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n") << true
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // Keep-Alive is removed together with its folded line " max=7". The odd lines, "X-A : 1", "no
    // colon" and X-B with its fold, pass through unchanged.
    QTest::addRow("odd response lines go as they are, a fold with the line it continues")
        << false
        << QByteArray("HTTP/1.1 200 OK\r\nKeep-Alive: 5\r\n max=7\r\nX-A : 1\r\nno colon\r\nX-B: 1\r\n 2\r\n"
                      "Content-Length: 0\r\n\r\n")
        << false
        << QByteArray("HTTP/1.1 200 OK\r\nX-A : 1\r\nno colon\r\nX-B: 1\r\n 2\r\nContent-Length: 0\r\n\r\n");
    // Response headers that Connection names are removed, Upgrade among them, but Content-Length
    // is kept as a framing header.
    QTest::addRow("response headers that Connection names are dropped, framing ones kept")
        << false
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: x-secret, upgrade, content-length\r\nX-Secret: s\r\n"
                      "Upgrade: h2c\r\nContent-Length: 0\r\n\r\n")
        << false << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    // When a response has both a length and a coding, the length line is removed.
    QTest::addRow("response: length beside a coding is dropped")
        << false << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n")
        << false << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Interim responses are forwarded byte for byte.
    QTest::addRow("interim response")
        << false << QByteArray("HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n") << false
        << QByteArray("HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n");
    // A 101 keeps its Connection and Upgrade headers exactly as received.
    QTest::addRow("switch of protocols goes as it is")
        << false
        << QByteArray("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n")
        << false
        << QByteArray(
               "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n");
}

void TestHttpFraming::forwardHeads()
{
    QFETCH(bool, request);
    QFETCH(QByteArray, head);
    QFETCH(bool, close);
    QFETCH(QByteArray, forwarded);

    // Strict for requests and Lenient for responses, as the proxy reads each side.
    const Head parsed = HttpFraming::parseHead(
        head, request ? HttpFraming::HeaderSyntax::Strict : HttpFraming::HeaderSyntax::Lenient);
    QVERIFY(parsed.valid);
    if (!request) {
        QCOMPARE(HttpFraming::forwardResponseHead(parsed, close), forwarded);
        return;
    }
    // words[1] is the request target. It is parsed as an absolute URL whose host and port give the
    // Host line and whose origin form gives the new request line.
    const AbsoluteTarget target = HttpFraming::parseAbsoluteTarget(QString::fromUtf8(parsed.words[1]));
    QVERIFY(target.valid);
    QCOMPARE(HttpFraming::forwardRequestHead(parsed, target, close), forwarded);
}

void TestHttpFraming::upgrades_data()
{
    // Header lines of a GET request; the start line and blank line are added in upgrades.
    QTest::addColumn<QByteArray>("request"); // its header lines
    QTest::addColumn<QByteArray>("response"); // the 101's header lines
    // Whether every protocol the 101 names in Upgrade was offered by the request.
    QTest::addColumn<bool>("switches");

    const QByteArray websocket = "Connection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n";
    // Protocol names match without regard to case: "websocket" was offered and "WebSocket"
    // accepted.
    QTest::addRow("asked for") << websocket << QByteArray("Connection: upgrade\r\nUpgrade: WebSocket\r\n")
                               << true;
    // Offers from repeated Upgrade headers are combined, so x/2 from the second header is
    // accepted.
    QTest::addRow("one of several asked for")
        << QByteArray("Connection: upgrade\r\nUpgrade: h2c, websocket\r\nUpgrade: x/2\r\n")
        << QByteArray("Upgrade: x/2\r\n") << true;
    // With nothing offered, any Upgrade in the response fails.
    QTest::addRow("nothing asked for") << QByteArray() << QByteArray("Upgrade: websocket\r\n") << false;
    // An Upgrade header without the upgrade option in Connection offers nothing.
    QTest::addRow("Upgrade without its Connection option")
        << QByteArray("Upgrade: websocket\r\n") << QByteArray("Upgrade: websocket\r\n") << false;
    // The upgrade option in Connection without an Upgrade header offers nothing either.
    QTest::addRow("Connection option without Upgrade")
        << QByteArray("Connection: upgrade\r\n") << QByteArray("Upgrade: websocket\r\n") << false;
    QTest::addRow("another protocol") << websocket << QByteArray("Upgrade: h2c\r\n") << false;
    // Versions must match exactly, so x/2 does not answer an offer of x/1.
    QTest::addRow("another version") << QByteArray("Connection: upgrade\r\nUpgrade: x/1\r\n")
                                     << QByteArray("Upgrade: x/2\r\n") << false;
    // Each protocol the response names must have been offered; one extra is enough to fail.
    QTest::addRow("one asked for, one not")
        << websocket << QByteArray("Upgrade: websocket, h2c\r\n") << false;
    // A response that names no protocol does not count as a switch.
    QTest::addRow("response names none") << websocket << QByteArray("Connection: upgrade\r\n") << false;
}

void TestHttpFraming::upgrades()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, response);
    QFETCH(bool, switches);

    // The heads' views point into these.
    const QByteArray requestBytes = "GET /chat HTTP/1.1\r\n" + request + "\r\n";
    // Each head's views point into these byte arrays, which must therefore outlive the heads.
    const QByteArray responseBytes = "HTTP/1.1 101 Switching Protocols\r\n" + response + "\r\n";
    // The same header lines under HTTP/1.0, used for the final check.
    const QByteArray http10Bytes = "GET /chat HTTP/1.0\r\n" + request + "\r\n";
    const Head requestHead = HttpFraming::parseHead(requestBytes);
    const Head responseHead = HttpFraming::parseHead(responseBytes);
    QVERIFY(requestHead.valid && responseHead.valid);
    // upgradeProtocols collects what the request offers, and switchesAsAsked checks the 101's list
    // against it.
    QCOMPARE(
        HttpFraming::switchesAsAsked(responseHead, HttpFraming::upgradeProtocols(requestHead)), switches);
    // HTTP/1.0 cannot switch, whatever it asks.
    QVERIFY(HttpFraming::upgradeProtocols(HttpFraming::parseHead(http10Bytes)).isEmpty());
}

void TestHttpFraming::bodyReader_data()
{
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("bytes");
    // The number of bytes the reader consumes. It stops at the end of the body, so bytes that
    // follow, such as the next request, are left for the caller.
    QTest::addColumn<qsizetype>("taken"); // -1: malformed
    // Whether the end of the body was reached.
    QTest::addColumn<bool>("complete");

    const QByteArray chunked = "Transfer-Encoding: chunked\r\n";
    // A length of 3 takes "abc" and leaves the next request untouched.
    QTest::addRow("length, with the next request behind")
        << QByteArray("Content-Length: 3\r\n") << QByteArray("abcGET / HTTP/1.1\r\n\r\n") << qsizetype(3)
        << true;
    // Only 3 of 5 bytes are present; all are taken and the body is still incomplete.
    QTest::addRow("length, not all there")
        << QByteArray("Content-Length: 5\r\n") << QByteArray("abc") << qsizetype(3) << false;
    // With no body nothing is taken and the reader is complete at once.
    QTest::addRow("no body takes nothing")
        << QByteArray() << QByteArray("GET / HTTP/1.1\r\n\r\n") << qsizetype(0) << true;
    // The 41 bytes are "4;x=1\r\n" (7), "wiki\r\n" (6), "A\r\n" (3, hex for 10), "0123456789\r\n"
    // (12), "0\r\n" (3), the trailer "X-T: 1\r\n" (8) and the final "\r\n" (2). "GET" stays
    // behind.
    QTest::addRow("chunked with extensions and a trailer, next request behind")
        << chunked << QByteArray("4;x=1\r\nwiki\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\nGET")
        << qsizetype(41) << true;
    // "2\n" (2), "ab\n" (3), "0\n" (2) and "\n" (1) give 8, and the X is left behind.
    QTest::addRow("chunked with bare line feeds")
        << chunked << QByteArray("2\nab\n0\n\nX") << qsizetype(8) << true;
    // The whole first chunk of 7 bytes is taken, but the zero-size chunk has not arrived.
    QTest::addRow("chunked, last chunk not yet there")
        << chunked << QByteArray("2\r\nab\r\n") << qsizetype(7) << false;
    QTest::addRow("chunk size that is no number")
        << chunked << QByteArray("x\r\nab\r\n0\r\n\r\n") << qsizetype(-1) << false;
    // Only a size, optionally followed by an extension after a semicolon, may stand on the size
    // line.
    QTest::addRow("chunk size with junk after it")
        << chunked << QByteArray("2 x\r\nab\r\n0\r\n\r\n") << qsizetype(-1) << false;
    // Sixteen hex digits, 2^60, are refused instead of overflowing.
    QTest::addRow("chunk size beyond 60 bits")
        << chunked << QByteArray("1000000000000000\r\n") << qsizetype(-1) << false;
    // After the 2 declared bytes the reader expects a line end and finds "c".
    QTest::addRow("chunk longer than it said")
        << chunked << QByteArray("2\r\nabc\r\n0\r\n\r\n") << qsizetype(-1) << false;
    // A size line that never ends is reported malformed within 5000 bytes rather than kept waiting
    // for more.
    QTest::addRow("endless size line") << chunked << QByteArray(5000, '0') << qsizetype(-1) << false;
}

void TestHttpFraming::bodyReader()
{
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, taken);
    QFETCH(bool, complete);

    // The framing comes from a POST head carrying the row's header lines.
    const Framing framing
        = HttpFraming::requestFraming(HttpFraming::parseHead("POST / HTTP/1.1\r\n" + headers + "\r\n"));
    QVERIFY(framing.valid);
    BodyReader whole(framing);
    // take returns the number of bytes consumed, or -1 once the input is malformed.
    QCOMPARE(whole.take(bytes.constData(), bytes.size()), taken);
    QCOMPARE(whole.isComplete(), complete);

    // Byte by byte, as a slow client sends it: the same end.
    BodyReader slow(framing);
    qsizetype total = 0;
    // The loop stops once the reader is complete, so bytes after the body are never offered. In
    // the no-body row it does not run at all, and total stays 0.
    for (qsizetype i = 0; i < bytes.size() && !slow.isComplete(); ++i) {
        const qsizetype n = slow.take(bytes.constData() + i, 1);
        // The first -1 ends the loop and makes total -1, matching the malformed rows.
        if (n < 0) {
            total = -1;
            break;
        }
        total += n;
    }
    QCOMPARE(total, taken);
    QCOMPARE(slow.isComplete(), complete);
}

// Rows record what parseConnectTarget gives for the whole request line. The port falls back to 443
// when it is missing, empty, non-numeric, negative, above 65535 or written in non-ASCII digits. A
// leading plus and leading zeros are accepted.
void TestHttpFraming::connectTarget_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    QTest::addRow("host and port") << "CONNECT example.com:8443 HTTP/1.1" << true << "example.com" << 8443;
    QTest::addRow("no port") << "CONNECT example.com HTTP/1.1" << true << "example.com" << 443;
    QTest::addRow("empty port") << "CONNECT example.com: HTTP/1.1" << true << "example.com" << 443;
    QTest::addRow("port that is no number")
        << "CONNECT example.com:abc HTTP/1.1" << true << "example.com" << 443;
    QTest::addRow("plus before the port")
        << "CONNECT example.com:+80 HTTP/1.1" << true << "example.com" << 80;
    QTest::addRow("leading zero") << "CONNECT example.com:0443 HTTP/1.1" << true << "example.com" << 443;
    QTest::addRow("many leading zeros")
        << "CONNECT example.com:0000000000443 HTTP/1.1" << true << "example.com" << 443;
    // Leading zeros do not count towards the range, so 00065535 gives 65535.
    QTest::addRow("largest port behind zeros")
        << "CONNECT example.com:00065535 HTTP/1.1" << true << "example.com" << 65535;
    QTest::addRow("beyond 16 bits") << "CONNECT example.com:65536 HTTP/1.1" << true << "example.com" << 443;
    QTest::addRow("far beyond 16 bits")
        << "CONNECT example.com:99999999999999999999999 HTTP/1.1" << true << "example.com" << 443;
    QTest::addRow("minus") << "CONNECT example.com:-1 HTTP/1.1" << true << "example.com" << 443;
    QTest::addRow("non-ASCII digits")
        << QStringLiteral("CONNECT example.com:\u0664\u0664\u0663 HTTP/1.1") << true << "example.com" << 443;
    QTest::addRow("IPv6 literal cut at its first colon")
        << "CONNECT [2001:db8::1]:443 HTTP/1.1" << true << "[2001" << 443;
    // Runs of spaces between the words are skipped.
    QTest::addRow("spaces between words")
        << "CONNECT    a.example:81   HTTP/1.1" << true << "a.example" << 81;
    // Only a line with no target is invalid.
    QTest::addRow("no target") << "CONNECT " << false << "" << 443;
}

void TestHttpFraming::connectTarget()
{
    QFETCH(QString, line);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);

    // Takes the whole request line, not just the target word.
    const ConnectTarget target = HttpFraming::parseConnectTarget(line);
    QCOMPARE(target.valid, valid);
    if (!valid)
        return;
    QCOMPARE(target.host, host);
    // The port is converted to int to compare with the int column.
    QCOMPARE(int(target.port), port);
}

// writtenHost keeps the case used in the target, and a missing port means 80. The origin form is
// the path and query without the fragment, or "/" when the path is empty.
void TestHttpFraming::absoluteTarget_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("writtenHost");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("originForm");

    QTest::addRow("escapes and trailing slash kept, fragment dropped")
        << "http://Example.com:8080/a%20b/?q=1#top" << true << "Example.com" << 8080
        << QByteArray("/a%20b/?q=1");
    QTest::addRow("empty path") << "http://example.com" << true << "example.com" << 80 << QByteArray("/");
    // A query with no path gains a leading "/".
    QTest::addRow("query without a path")
        << "http://example.com?q=1" << true << "example.com" << 80 << QByteArray("/?q=1");
    // User information before "@" is skipped, so the host is example.com.
    QTest::addRow("user information is not the host")
        << "http://u:p@example.com/x" << true << "example.com" << 80 << QByteArray("/x");
    QTest::addRow("IPv6 literal") << "http://[::1]:81/" << true << "[::1]" << 81 << QByteArray("/");
    // Unlike CONNECT's fallback to 443, a port above 65535 here makes the target invalid.
    QTest::addRow("port above 65535") << "http://example.com:70000/" << false << "" << 0 << QByteArray();
    // Only absolute URLs are accepted; the origin form and the scheme-relative "//" form are both
    // refused.
    QTest::addRow("origin form") << "/index.html" << false << "" << 0 << QByteArray();
    QTest::addRow("origin form starting with two slashes")
        << "//example.com:8080/x" << false << "" << 0 << QByteArray();
}

void TestHttpFraming::absoluteTarget()
{
    QFETCH(QString, target);
    QFETCH(bool, valid);
    QFETCH(QString, writtenHost);
    QFETCH(int, port);
    QFETCH(QByteArray, originForm);

    const AbsoluteTarget parsed = HttpFraming::parseAbsoluteTarget(target);
    QCOMPARE(parsed.valid, valid);
    // For invalid targets the other fields are not compared.
    if (!valid)
        return;
    QCOMPARE(parsed.writtenHost, writtenHost);
    QCOMPARE(int(parsed.port), port);
    QCOMPARE(parsed.originForm, originForm);
}

// Creates no application object, since none of these tests needs one.
QTEST_APPLESS_MAIN(TestHttpFraming)
#include "tst_httpframing.moc"
