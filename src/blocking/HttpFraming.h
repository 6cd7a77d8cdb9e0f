#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// Heads of HTTP/1.x requests and responses as the local proxy reads them,
// and where their bodies end: pure functions over bytes, with no sockets, so
// that they can be tested by tables and fuzzed.
namespace HttpFraming {

// The longest head the proxy reads before it gives up on a request.
constexpr qsizetype kMaxHead = 65536;

// The offset just past the blank line that ends a head, or -1 while it has
// not arrived. Lines may end with CR LF or a bare LF. `from` lets a caller
// that reads on skip what it has already looked at.
qsizetype findHeadEnd(QByteArrayView data, qsizetype from = 0);

struct HeaderLine
{
    QByteArray name; // lower case
    QByteArrayView value; // without the blanks around it
    QByteArrayView line; // the whole line with its line ending
};

// A head up to and including its blank line. Views point into the bytes
// given to parseHead().
struct Head
{
    // Every header line is "name: value" and none is folded (see
    // HeaderSyntax), and no line holds a control character other than a
    // tab: a CR that ends no line, a NUL and the like are never passed on.
    bool valid = false;
    // Why the head is invalid, for the proxy's log; empty when valid.
    QByteArrayView reason;
    QByteArrayView startLine; // with its line ending
    // The start line split at spaces (empty pieces dropped), at most three
    // pieces: the third is the rest of the line.
    QList<QByteArrayView> words;
    QList<HeaderLine> headers;
    QByteArrayView blankLine;
    bool http10 = false; // the version word is HTTP/1.0 (or older)
    // Lower-cased tokens of every Connection header.
    QList<QByteArray> connectionTokens;

    bool hasConnectionToken(QByteArrayView token) const;
};

// How header lines that are not "name: value" are taken.
enum class HeaderSyntax
{
    // The head is invalid: for requests, which the proxy reads itself.
    Strict,
    // For responses, which go on to the client as the origin sent them: a
    // line without a colon or with blanks in its name goes on as it is
    // (with an empty name); a folded line goes with the line it continues.
    // The framing headers (Content-Length, Transfer-Encoding, Connection)
    // are still read strictly: when such a line is one of them, or a folded
    // line continues one, the head is invalid, as it is when the first
    // header line is folded.
    Lenient,
};

Head parseHead(QByteArrayView head, HeaderSyntax syntax = HeaderSyntax::Strict);

// Turns every CR of a head that does not end a line into a space, in place,
// before a response head is read and passed on: a reader downstream could
// end the line there and find headers the proxy did not frame by.
void blankBareCarriageReturns(char *head, qsizetype size);

enum class BodyKind
{
    None, // no body
    Length, // Content-Length bytes
    Chunked, // chunked transfer coding, up to its last chunk and trailer
    UntilClose, // everything up to the end of the connection (responses only)
};

struct Framing
{
    bool valid = false;
    BodyKind kind = BodyKind::None;
    qint64 length = 0;
    // A Content-Length came beside a transfer coding, which overrides it:
    // the length goes no further, and the connection is not used again
    // after this message, since the sender may have meant it otherwise.
    bool lengthOverridden = false;
};

// A request's body: chunked, or a Content-Length, or none. Invalid: a coding
// other than chunked last, lengths that disagree or are no number, or a
// transfer coding in an HTTP/1.0 message (HTTP/1.0 knows none, so the sender
// and the next hop may disagree where the message ends).
Framing requestFraming(const Head &head);

// The status code of a response head, or -1 when its start line has none.
int statusCode(const Head &head);

// A response's body for a request with this method: none for HEAD, 1xx, 204
// and 304; chunked; a Content-Length; else up to the end of the connection.
// Invalid as for requests.
Framing responseFraming(const Head &head, QByteArrayView requestMethod);

// Whether a request with this method may be sent again when a kept
// connection was dropped before any answer came: GET, HEAD, OPTIONS and
// TRACE, whose repetition changes nothing at the origin.
bool isIdempotent(QByteArrayView method);

// Whether the sender ends the connection after this message: HTTP/1.0
// without "keep-alive", or any version with "close".
bool endsConnection(const Head &head);

// The protocols a request asks to switch to, in lower case: those of its
// Upgrade headers when its Connection header names "upgrade"; none for an
// HTTP/1.0 request, which cannot switch.
QList<QByteArray> upgradeProtocols(const Head &request);
// Whether a 101 response switches only to protocols the request asked for
// (`asked`, from upgradeProtocols()), naming at least one.
bool switchesAsAsked(const Head &response, const QList<QByteArray> &asked);

struct AbsoluteTarget;

// The head sent on: the request line in origin form (when it ends with CR
// LF), the Host header naming the target's host and port (the client's Host
// header goes no further), without the hop-by-hop Connection, Keep-Alive and
// Proxy-Connection headers, the headers that Connection names, the proxy's
// credentials (Proxy-Authorization), a Content-Length beside a transfer
// coding, or an Upgrade that asks for no switch; with "Connection: close"
// when `close` (an upgrade request keeps its "Connection: upgrade"). An
// HTTP/1.0 request that is not to close says "Connection: keep-alive":
// without it the next hop takes it for closing.
QByteArray forwardRequestHead(const Head &head, const AbsoluteTarget &target, bool close);
// The same for a response going back to the client: its hop-by-hop headers,
// those its Connection header names and a Content-Length beside a transfer
// coding go no further. `http10Client`: the client speaks HTTP/1.0, so a
// connection that stays open is announced with "Connection: keep-alive". A
// 101 goes as it came: both ends need its Connection and Upgrade headers.
QByteArray forwardResponseHead(const Head &head, bool close, bool http10Client = false);

// Where a message body ends, fed the bytes as they arrive.
class BodyReader
{
public:
    BodyReader() = default;
    explicit BodyReader(const Framing &framing);

    bool isComplete() const { return m_state == State::Done; }
    // For a Length body: bytes still to come.
    qint64 remaining() const { return m_state == State::Data && !m_chunked ? m_remaining : 0; }
    BodyKind kind() const { return m_kind; }

    // How many of these bytes, from the start, belong to the body; -1 when
    // a chunked body is malformed. Bytes after a complete body are not
    // taken.
    qsizetype take(const char *data, qsizetype length);
    // Bytes of a Length body, or of one that runs until the end of the
    // connection, that went on without being looked at.
    void skip(qint64 count);
    // The end of the connection: completes a body that runs until then.
    void finish();

private:
    enum class State
    {
        SizeLine,
        Data,
        DataEnd,
        Trailer,
        Done,
        Rest
    };
    static constexpr qsizetype kMaxLine = 4096;

    bool endLine();

    BodyKind m_kind = BodyKind::None;
    State m_state = State::Done;
    qint64 m_remaining = 0;
    bool m_chunked = false;
    QByteArray m_line;
};

// An absolute request target ("http://host:port/path?query"). The path and
// query are taken from the text as written: a URL parser would re-encode
// them.
struct AbsoluteTarget
{
    bool valid = false;
    QString writtenHost; // as written, for the log
    QString urlHost; // as the URL parser reads it (international names in punycode)
    quint16 port = 80;
    QByteArray originForm; // path and query, "/" when the path is empty
};

AbsoluteTarget parseAbsoluteTarget(const QString &target);

// The host and port of a CONNECT request line. The host is the target up to
// its first ":"; the port is the text after the last ":", read as a decimal
// that fits 16 bits (leading zeros and a leading "+" allowed), else 443.
struct ConnectTarget
{
    bool valid = false; // the line has a target
    QString host;
    quint16 port = 443;
};

ConnectTarget parseConnectTarget(QStringView requestLine);

// The bytes as UTF-8 text, or nothing when they are not valid UTF-8.
std::optional<QString> decodeUtf8(QByteArrayView bytes);
// The first line of a text, up to its first CR LF.
QString firstLine(const QString &text);

// The host named by the first Host header of a head, without its port.
QString hostHeaderValue(QStringView head);

} // namespace HttpFraming
