/*
 * Parses HTTP/1.x message heads, decides how their bodies are framed, rebuilds heads for the next
 * hop, and reads bodies as they arrive. findHeadEnd finds where a head ends in a buffer. parseHead
 * splits those bytes into a Head whose start line, blank line and header lines are views into the
 * caller's bytes, so that buffer must outlive the Head and everything built from it.
 * requestFraming and responseFraming turn a parsed Head into a Framing, which a BodyReader follows
 * byte by byte. forwardRequestHead and forwardResponseHead write the head sent onward, and the
 * target parsers read request targets for those heads.
 */
#include "blocking/HttpFraming.h"

#include <QStringDecoder>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>

namespace HttpFraming {

namespace {

// Only spaces and tabs are trimmed, the blanks HTTP allows around values, not every whitespace
// character; " \tgzip " becomes "gzip".
QByteArrayView trimmedBlanks(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.sliced(begin, end - begin);
}

// The same trim for UTF-16 text, used on decoded heads in hostHeaderValue.
QStringView trimmedBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.sliced(begin, end - begin);
}

// A line without its line ending.
QByteArrayView content(QByteArrayView line)
{
    // LF is cut first, then a CR before it, so "a\r\n" and "a\n" both give "a"; a lone trailing CR
    // is cut too.
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// The name must already be lower case; these are the headers whose change alters where a body ends
// or whether the connection stays open.
bool isFramingName(QByteArrayView lowerName)
{
    return lowerName == "content-length" || lowerName == "transfer-encoding" || lowerName == "connection";
}

// Whether a line that is no "name: value" could be read as a framing header
// by a lenient reader: its text before any blank or colon names one.
bool namesFraming(QByteArrayView text)
{
    // For "Content-Length : 5" the text up to the first blank is "Content-Length", so the line
    // counts as framing and parseHead refuses it even in lenient mode.
    text = trimmedBlanks(text);
    qsizetype end = 0;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != ':')
        ++end;
    return isFramingName(text.first(end).toByteArray().toLower());
}

bool isHopByHop(const QByteArray &name)
{
    return name == "connection" || name == "keep-alive" || name == "proxy-connection";
}

// Whether a header goes on to the next hop as far as the hop-by-hop rules
// go: not one of the hop-by-hop headers, nor one that the Connection header
// names, unless it frames the body, which goes on framed as it came.
bool staysOnNextHop(const Head &head, const HeaderLine &header)
{
    // Order matters: hop-by-hop names are dropped first, framing headers are then kept even when
    // Connection names them, and a nameless lenient line (empty name) always goes on.
    if (isHopByHop(header.name))
        return false;
    if (header.name == "content-length" || header.name == "transfer-encoding")
        return true;
    return header.name.isEmpty() || !head.hasConnectionToken(header.name);
}

// A control character other than a tab: a CR that ends no line, a NUL and
// the like, which readers downstream take in different ways.
bool hasControl(QByteArrayView text)
{
    // DEL (0x7f) is counted as a control character as well.
    return std::any_of(
        text.cbegin(), text.cend(), [](char c) { return (uchar(c) < 0x20 && c != '\t') || c == 0x7f; });
}

// The comma-separated tokens of a header value, in lower case, blanks and
// empty ones dropped.
void appendTokens(QByteArrayView value, QList<QByteArray> &tokens)
{
    // "Upgrade, , Keep-Alive" appends "upgrade" and "keep-alive"; the empty middle token is
    // dropped.
    for (const QByteArray &token : value.toByteArray().split(',')) {
        const QByteArray t = trimmedBlanks(token).toByteArray().toLower();
        if (!t.isEmpty())
            tokens.append(t);
    }
}

// Reads a decimal of digits only; false when it is empty, not digits, or
// larger than `max`. Leading zeros do not count towards the size.
bool readDecimal(QByteArrayView text, qint64 max, qint64 &value)
{
    if (text.isEmpty())
        return false;
    value = 0;
    for (const char c : text) {
        // The bound is checked before each step: with max 65535, value 6553 and digit '6' gives
        // (65535-6)/10 = 6552, so 65536 is refused, while digit '5' gives 6553 and 65535 passes.
        if (c < '0' || c > '9' || value > (max - (c - '0')) / 10)
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// A head's lines with the start line replaced (or not), `added` lines after
// it, the header lines for which `goesOn` holds, then the Connection header
// the next hop is to see.
template <typename GoesOn>
QByteArray forwardHead(const Head &head, QByteArrayView startLine, QByteArrayView added,
    QByteArrayView connection, GoesOn goesOn)
{
    QByteArray out;
    // The extra 64 bytes leave room for the Connection line written at the end.
    out.reserve(head.startLine.size() + added.size() + 64
        + std::accumulate(head.headers.cbegin(), head.headers.cend(), qsizetype(0),
            [](qsizetype sum, const HeaderLine &h) { return sum + h.line.size(); }));
    out += startLine;
    out += added;
    for (const HeaderLine &header : head.headers) {
        if (goesOn(header))
            out += header.line;
    }
    // An empty `connection` writes no Connection header; the line it writes ends with the head's
    // own blank-line bytes, so LF-only heads stay LF-only.
    if (!connection.isEmpty()) {
        out += "Connection: ";
        out += connection;
        out += head.blankLine;
    }
    out += head.blankLine;
    return out;
}

} // namespace

// Returns the offset just past a blank line, where a line holding only CR also counts as blank, or
// -1 when there is none yet. For "GET / HTTP/1.1\r\n\r\n" the LF at 15 is followed by CR at 16 and
// LF at 17, so the result is 18.
qsizetype findHeadEnd(QByteArrayView data, qsizetype from)
{
    const qsizetype length = data.size();
    for (qsizetype i = std::max<qsizetype>(from, 0); i < length; ++i) {
        const void *lf = std::memchr(data.data() + i, '\n', size_t(length - i));
        if (!lf)
            return -1;
        i = static_cast<const char *>(lf) - data.data();
        qsizetype next = i + 1;
        if (next < length && data[next] == '\r')
            ++next;
        if (next < length && data[next] == '\n')
            return next + 1;
    }
    return -1;
}

// Tokens are stored in lower case, so `token` has to be lower case to match.
bool Head::hasConnectionToken(QByteArrayView token) const
{
    return std::any_of(
        connectionTokens.cbegin(), connectionTokens.cend(), [&](const QByteArray &t) { return t == token; });
}

namespace {

// The head goes back with valid still false, carrying the reason and whatever was filled in before
// the failure.
Head invalid(Head &head, QByteArrayView reason)
{
    head.reason = reason;
    return std::move(head);
}

} // namespace

// `bytes` is expected to end at the offset findHeadEnd returned. Lines keep their endings, so a
// header line's view can be forwarded exactly as received.
Head parseHead(QByteArrayView bytes, HeaderSyntax syntax)
{
    Head head;
    QList<QByteArrayView> lines;
    for (qsizetype start = 0; start < bytes.size();) {
        qsizetype end = bytes.indexOf('\n', start);
        end = end < 0 ? bytes.size() : end + 1;
        lines.append(bytes.sliced(start, end - start));
        start = end;
    }
    // At least a start line and a final blank line are needed, and that blank line must end in LF.
    if (lines.size() < 2 || !lines.last().endsWith('\n') || !content(lines.last()).isEmpty())
        return invalid(head, "no blank line ends the head");
    head.startLine = lines.first();
    head.blankLine = lines.last();

    const QByteArrayView text = content(head.startLine);
    if (hasControl(text))
        return invalid(head, "control character in the start line");
    qsizetype at = 0;
    // The first two words are split at spaces, with runs of spaces skipped; whatever follows
    // becomes the third word whole, so "HTTP/1.1 404 Not Found" gives "HTTP/1.1", "404" and "Not
    // Found".
    while (head.words.size() < 2 && at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        qsizetype end = text.indexOf(' ', at);
        if (end < 0)
            end = text.size();
        head.words.append(text.sliced(at, end - at));
        at = end + 1;
    }
    if (head.words.size() == 2 && at < text.size())
        head.words.append(text.sliced(at));
    // A request names its version last, a response first.
    const bool response = text.startsWith("HTTP/");
    const QByteArrayView version = response
        ? head.words.value(0)
        : (head.words.size() == 3 ? trimmedBlanks(head.words[2]) : QByteArrayView());
    // Any other version, or none, is handled as HTTP/1.1 for framing and keep-alive.
    head.http10 = version == "HTTP/1.0" || version == "HTTP/0.9";

    const bool lenient = syntax == HeaderSyntax::Lenient;
    head.headers.reserve(lines.size() - 2);
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QByteArrayView line = content(lines[i]);
        if (hasControl(line))
            return invalid(head, "control character in a header line");
        // In lenient mode the continuation is joined to the previous line's view, which works
        // because lines lie next to each other in `bytes`. The header's value keeps only the first
        // line's text.
        if (line.startsWith(' ') || line.startsWith('\t')) {
            // A folded line could hide a framing header.
            if (!lenient || head.headers.isEmpty() || isFramingName(head.headers.last().name))
                return invalid(head, "folded header line");
            HeaderLine &continued = head.headers.last();
            continued.line = QByteArrayView(continued.line.data(), continued.line.size() + lines[i].size());
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        const QByteArrayView name = colon < 0 ? line : line.first(colon);
        // A missing colon, a leading colon, or a blank inside the name makes the line malformed.
        if (colon <= 0 || name.contains(' ') || name.contains('\t')) {
            if (!lenient || namesFraming(name))
                return invalid(head,
                    colon < 0        ? "header line without a colon"
                        : colon == 0 ? "empty header name"
                                     : "blank in a header name");
            // In lenient mode a malformed line that names no framing header is kept nameless, and
            // staysOnNextHop lets it through verbatim.
            head.headers.append(HeaderLine {QByteArray(), QByteArrayView(), lines[i]});
            continue;
        }
        // The name is lowercased for comparison; the value is trimmed; the raw line, ending
        // included, is what gets forwarded.
        HeaderLine header {name.toByteArray().toLower(), trimmedBlanks(line.sliced(colon + 1)), lines[i]};
        if (header.name == "connection")
            appendTokens(header.value, head.connectionTokens);
        head.headers.append(std::move(header));
    }
    head.valid = true;
    return head;
}

// Works in place: a CR that is not directly followed by LF, including one in the last byte,
// becomes a space, so parseHead's control check no longer finds it.
void blankBareCarriageReturns(char *head, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i) {
        if (head[i] == '\r' && (i + 1 == size || head[i + 1] != '\n'))
            head[i] = ' ';
    }
}

namespace {

// What a head's framing headers say.
struct FramingHeaders
{
    bool coded = false; // a Transfer-Encoding header
    bool chunked = false; // ... whose last coding is chunked
    bool hasLength = false; // a Content-Length header
    bool conflicting = false; // ... more than one, and they differ
    QByteArrayView length;
};

FramingHeaders framingHeaders(const Head &head)
{
    FramingHeaders result;
    for (const HeaderLine &header : head.headers) {
        if (header.name == "transfer-encoding") {
            result.coded = true;
            // Only the last comma-separated coding counts, and a later Transfer-Encoding header
            // overwrites an earlier one: "gzip, chunked" is chunked, "chunked, gzip" is not.
            const QByteArrayView last = trimmedBlanks(header.value.sliced(header.value.lastIndexOf(',') + 1));
            result.chunked = last.compare("chunked", Qt::CaseInsensitive) == 0;
        } else if (header.name == "content-length") {
            // Repeats that are identical ("5" and "5") do not conflict; the text is compared as
            // written, so "05" and "5" do.
            result.conflicting = result.conflicting || (result.hasLength && header.value != result.length);
            result.length = header.value;
            result.hasLength = true;
        }
    }
    return result;
}

// A body of Content-Length bytes; invalid when the length is no number.
Framing lengthFraming(QByteArrayView length)
{
    Framing framing;
    // The bound is 18 nines, below the qint64 maximum, so the sum cannot overflow. A length of "0"
    // is valid and means no body.
    framing.valid = readDecimal(length, Q_INT64_C(999999999999999999), framing.length);
    framing.kind = framing.valid && framing.length > 0 ? BodyKind::Length : BodyKind::None;
    if (!framing.valid)
        framing.length = 0;
    return framing;
}

} // namespace

Framing requestFraming(const Head &head)
{
    if (!head.valid)
        return {};
    const FramingHeaders headers = framingHeaders(head);
    // HTTP/1.0 knows no transfer coding: where such a message ends is in doubt.
    if (headers.conflicting || (headers.coded && head.http10))
        return {};
    // A length beside chunked coding is ignored (and not sent on).
    if (headers.coded)
        return headers.chunked ? Framing {true, BodyKind::Chunked, 0, headers.hasLength} : Framing {};
    return headers.hasLength ? lengthFraming(headers.length) : Framing {true, BodyKind::None, 0};
}

int statusCode(const Head &head)
{
    const QByteArrayView code = head.words.value(1);
    qint64 value = 0;
    // Exactly three digits, from 100 to 999, only on a line starting with "HTTP/"; "HTTP/1.1 20
    // OK" gives -1.
    if (!head.startLine.startsWith("HTTP/") || code.size() != 3 || !readDecimal(code, 999, value)
        || value < 100)
        return -1;
    return int(value);
}

Framing responseFraming(const Head &head, QByteArrayView requestMethod)
{
    const int status = statusCode(head);
    if (!head.valid || status < 0)
        return {};
    const FramingHeaders headers = framingHeaders(head);
    if (headers.coded && head.http10)
        return {};
    // Replies to HEAD, along with 1xx, 204 and 304 responses, never carry a body whatever their
    // headers say. A length is marked overridden only when a coding sits beside it.
    if (requestMethod == "HEAD" || status < 200 || status == 204 || status == 304)
        return {true, BodyKind::None, 0, headers.coded && headers.hasLength};
    // A response coded other than chunked runs until the server closes; conflicting lengths matter
    // only when no coding overrides them.
    if (headers.coded)
        return {true, headers.chunked ? BodyKind::Chunked : BodyKind::UntilClose, 0, headers.hasLength};
    if (headers.conflicting)
        return {};
    return headers.hasLength ? lengthFraming(headers.length) : Framing {true, BodyKind::UntilClose, 0};
}

bool isIdempotent(QByteArrayView method)
{
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

bool endsConnection(const Head &head)
{
    // An explicit close wins; HTTP/1.0 closes unless keep-alive is named.
    if (head.hasConnectionToken("close"))
        return true;
    return head.http10 && !head.hasConnectionToken("keep-alive");
}

namespace {

// The tokens of every Upgrade header of a head.
QList<QByteArray> upgradeTokens(const Head &head)
{
    QList<QByteArray> tokens;
    for (const HeaderLine &header : head.headers) {
        if (header.name == "upgrade")
            appendTokens(header.value, tokens);
    }
    return tokens;
}

} // namespace

QList<QByteArray> upgradeProtocols(const Head &request)
{
    // An upgrade counts only when Connection names it, and never on HTTP/1.0.
    if (request.http10 || !request.hasConnectionToken("upgrade"))
        return {};
    return upgradeTokens(request);
}

bool switchesAsAsked(const Head &response, const QList<QByteArray> &asked)
{
    const QList<QByteArray> offered = upgradeTokens(response);
    // An empty offer fails, and every protocol offered must have been asked for: with "websocket"
    // asked, "Upgrade: WebSocket" matches because tokens are lowercased.
    return !offered.isEmpty() && std::all_of(offered.cbegin(), offered.cend(), [&](const QByteArray &p) {
        return asked.contains(p);
    });
}

namespace {

// The Host header's value for a target: its host (international names in
// punycode, an IPv6 address in brackets) and its port unless it is 80.
QByteArray hostField(const AbsoluteTarget &target)
{
    // For port 8080 and host "example.com" this gives "example.com:8080"; an IPv6 host such as
    // "::1" becomes "[::1]".
    QByteArray host = target.urlHost.toUtf8();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (target.port != 80)
        host += ':' + QByteArray::number(target.port);
    return host;
}

} // namespace

QByteArray forwardRequestHead(const Head &head, const AbsoluteTarget &target, bool close)
{
    // The request line goes out in origin form when it ends with CR LF; a
    // line ending in a bare LF is sent as it came.
    QByteArray line;
    // The absolute target is replaced by target.originForm only when the line has three words;
    // otherwise the start line is forwarded unchanged.
    if (head.startLine.endsWith("\r\n") && head.words.size() == 3) {
        line.reserve(head.startLine.size() + target.originForm.size());
        line += head.words[0];
        line += ' ';
        line += target.originForm;
        line += ' ';
        line += head.words[2];
        line += "\r\n";
    }
    const bool lengthOverridden = requestFraming(head).lengthOverridden;
    const bool upgrade = !upgradeProtocols(head).isEmpty();
    // Combinations: an upgrade with close sends "upgrade, close"; close alone sends "close"; an
    // HTTP/1.0 request otherwise sends "keep-alive"; in all other cases no Connection header is
    // written.
    const QByteArrayView connection = upgrade ? (close ? "upgrade, close" : "upgrade")
                                              : (close ? "close" : (head.http10 ? "keep-alive" : ""));
    // The new Host header goes straight after the start line, and the client's own Host header is
    // dropped below.
    const QByteArray host = "Host: " + hostField(target) + head.blankLine.toByteArray();
    return forwardHead(head, line.isEmpty() ? head.startLine : QByteArrayView(line), host, connection,
        [&](const HeaderLine &header) {
            // Upgrade goes with the switch it asks for, or not at all.
            if (header.name == "upgrade")
                return upgrade;
            // Content-Length is dropped when chunked coding overrides it, so the next hop does not
            // see two framings.
            if (header.name == "host" || header.name == "proxy-authorization"
                || (lengthOverridden && header.name == "content-length"))
                return false;
            return staysOnNextHop(head, header);
        });
}

QByteArray forwardResponseHead(const Head &head, bool close, bool http10Client)
{
    // A switch of protocols keeps its Connection header: both ends need it.
    if (statusCode(head) == 101) {
        // The start line and every header line go out exactly as received, Connection and Upgrade
        // included.
        QByteArray out = head.startLine.toByteArray();
        for (const HeaderLine &header : head.headers)
            out += header.line;
        return out += head.blankLine;
    }
    const bool coded = framingHeaders(head).coded;
    return forwardHead(head, head.startLine, {}, close ? "close" : (http10Client ? "keep-alive" : ""),
        [&](const HeaderLine &header) {
            // When a coding is present, Content-Length is dropped, matching how responseFraming
            // ignored it.
            return staysOnNextHop(head, header) && !(coded && header.name == "content-length");
        });
}

// Starting states: no body or a zero length is Done at once, a positive length reads data, chunked
// starts at a size line, and UntilClose accepts everything.
BodyReader::BodyReader(const Framing &framing)
    : m_kind(framing.kind)
    , m_remaining(framing.length)
    , m_chunked(framing.kind == BodyKind::Chunked)
{
    switch (framing.kind) {
    case BodyKind::None:
        m_state = State::Done;
        break;
    case BodyKind::Length:
        m_state = framing.length > 0 ? State::Data : State::Done;
        break;
    case BodyKind::Chunked:
        m_state = State::SizeLine;
        break;
    case BodyKind::UntilClose:
        m_state = State::Rest;
        break;
    }
}

void BodyReader::skip(qint64 count)
{
    // This applies only to length-framed data; in chunked bodies, or outside Data, the call does
    // nothing. The count is capped at what remains.
    if (m_state != State::Data || m_chunked)
        return;
    m_remaining -= std::min(count, m_remaining);
    if (m_remaining == 0)
        m_state = State::Done;
}

void BodyReader::finish()
{
    // Only a body that runs until close ends here; a length or chunked body is left unfinished
    // when this is called.
    if (m_state == State::Rest)
        m_state = State::Done;
}

// Returns how many bytes of `data` belong to the body, fewer than `length` once Done is reached,
// or -1 on bad chunk syntax. m_line carries over between calls, so a line split across reads
// continues. For "5\r\nhello\r\n0\r\n\r\n" it returns 15.
qsizetype BodyReader::take(const char *data, qsizetype length)
{
    if (m_state == State::Rest)
        return length;
    qsizetype i = 0;
    while (i < length && m_state != State::Done) {
        if (m_state == State::Data) {
            // Data is passed over in bulk, without copying it into m_line.
            const qint64 n = std::min<qint64>(m_remaining, length - i);
            i += qsizetype(n);
            m_remaining -= n;
            if (m_remaining == 0)
                m_state = m_chunked ? State::DataEnd : State::Done;
            continue;
        }
        const char c = data[i++];
        if (c != '\n') {
            // A line longer than kMaxLine fails rather than growing without limit.
            if (m_line.size() >= kMaxLine)
                return -1;
            m_line.append(c);
            continue;
        }
        // A bare LF also ends a line; a CR before it is dropped.
        if (m_line.endsWith('\r'))
            m_line.chop(1);
        if (!endLine())
            return -1;
        m_line.clear();
    }
    return i;
}

bool BodyReader::endLine()
{
    switch (m_state) {
    case State::SizeLine: {
        qsizetype digits = 0;
        qint64 size = 0;
        while (digits < m_line.size() && std::isxdigit(uchar(m_line[digits]))) {
            // This stops before a 16th digit, so a size has at most 15 hex digits, below 2^60, and
            // fits in qint64; leading zeros count towards the limit.
            if (digits == 15)
                return false;
            const char c = m_line[digits];
            size = size * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
            ++digits;
        }
        if (digits == 0)
            return false;
        // After the digits only blanks or an extension starting with ';' may follow: "1a;x=y"
        // gives 26, while "1a x" fails.
        const QByteArrayView extension = trimmedBlanks(QByteArrayView(m_line).sliced(digits));
        if (!extension.isEmpty() && !extension.startsWith(';'))
            return false;
        m_remaining = size;
        // A zero size is the last chunk; trailer lines follow until an empty one.
        m_state = size == 0 ? State::Trailer : State::Data;
        return true;
    }
    case State::DataEnd:
        m_state = State::SizeLine;
        // The CRLF after chunk data must form an empty line; any other text fails.
        return m_line.isEmpty();
    case State::Trailer:
        // Trailer lines are skipped without being checked.
        if (m_line.isEmpty())
            m_state = State::Done;
        return true;
    case State::Data:
    case State::Done:
    case State::Rest:
        break;
    }
    return true;
}

AbsoluteTarget parseAbsoluteTarget(const QString &target)
{
    AbsoluteTarget result;
    // QUrl decides validity, the host and the port, which defaults to 80; the path and query below
    // are cut from the original text so they go on as the client wrote them.
    const QUrl url(target, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return result;
    const int port = url.port(80);
    if (port < 0 || port > 65535)
        return result;

    // Only a target with a scheme names an authority: one in origin form is
    // a path, even when it starts with "//host:port".
    const qsizetype schemeEnd = target.indexOf(QLatin1String("://"));
    // "://" must be present with a scheme before it.
    if (schemeEnd <= 0 || url.scheme().isEmpty())
        return result;
    const qsizetype authority = schemeEnd + 3;
    qsizetype pathStart = target.size();
    for (const QChar c : {u'/', u'?', u'#'}) {
        const qsizetype at = target.indexOf(c, authority);
        if (at >= 0)
            pathStart = std::min(pathStart, at);
    }
    QStringView hostPort = QStringView(target).sliced(authority, pathStart - authority);
    // Userinfo is dropped up to the last '@'; if there is none, lastIndexOf gives -1 and the whole
    // text is kept.
    hostPort = hostPort.sliced(hostPort.lastIndexOf(u'@') + 1);
    // A bracketed host keeps its brackets up to ']', the port is cut, and without ']' the rest is
    // kept whole.
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        result.writtenHost = (close < 0 ? hostPort : hostPort.first(close + 1)).toString();
    } else {
        const qsizetype colon = hostPort.indexOf(u':');
        result.writtenHost = (colon < 0 ? hostPort : hostPort.first(colon)).toString();
    }

    const qsizetype fragment = target.indexOf(u'#', pathStart);
    const QStringView rest
        = QStringView(target).sliced(pathStart, (fragment < 0 ? target.size() : fragment) - pathStart);
    const qsizetype query = rest.indexOf(u'?');
    const QStringView path = query < 0 ? rest : rest.first(query);
    result.originForm = (path.isEmpty() ? QStringLiteral("/") : path.toString()).toUtf8();
    if (query >= 0)
        result.originForm += rest.sliced(query).toUtf8();
    result.urlHost = url.host(QUrl::FullyEncoded);
    result.port = quint16(port);
    result.valid = true;
    return result;
}

ConnectTarget parseConnectTarget(QStringView requestLine)
{
    ConnectTarget result;
    // The second piece of the line split at spaces, empty pieces dropped.
    qsizetype at = 0;
    QStringView target;
    // Takes the second word: in "CONNECT example.com:443 HTTP/1.1" it is "example.com:443".
    for (int word = 0; word < 2; ++word) {
        while (at < requestLine.size() && requestLine[at] == u' ')
            ++at;
        if (at == requestLine.size())
            return result;
        qsizetype end = requestLine.indexOf(u' ', at);
        if (end < 0)
            end = requestLine.size();
        target = requestLine.sliced(at, end - at);
        at = end;
    }
    // The line is valid once it has a second word, even when no port is read; port then keeps its
    // default value.
    result.valid = true;
    const qsizetype firstColon = target.indexOf(u':');
    result.host = (firstColon < 0 ? target : target.first(firstColon)).toString();

    // The port is the text after the last colon, with one optional leading '+' allowed, up to
    // 65535.
    QStringView port = target.sliced(target.lastIndexOf(u':') + 1);
    if (port.startsWith(u'+'))
        port = port.sliced(1);
    qint64 value = 0;
    if (readDecimal(port.toLatin1(), 65535, value))
        result.port = quint16(value);
    return result;
}

std::optional<QString> decodeUtf8(QByteArrayView bytes)
{
    // Stateless, so each call decodes on its own; any invalid UTF-8 gives nullopt instead of
    // replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString firstLine(const QString &text)
{
    // Only CRLF ends the line; text with bare LFs comes back whole.
    const qsizetype end = text.indexOf(QLatin1String("\r\n"));
    return end < 0 ? text : text.left(end);
}

QString hostHeaderValue(QStringView head)
{
    // The first line whose text starts with "host:" in any case wins, and its port is cut: "Host:
    // example.com:8080" gives "example.com". When there is no such line the result is empty.
    for (qsizetype start = 0; start < head.size();) {
        qsizetype end = head.indexOf(QLatin1String("\r\n"), start);
        if (end < 0)
            end = head.size();
        const QStringView line = head.sliced(start, end - start);
        start = end + 2;
        if (!line.startsWith(QLatin1String("host:"), Qt::CaseInsensitive))
            continue;
        const QStringView value = trimmedBlanks(line.sliced(5));
        const qsizetype colon = value.indexOf(u':');
        return (colon < 0 ? value : value.first(colon)).toString();
    }
    return {};
}

} // namespace HttpFraming
