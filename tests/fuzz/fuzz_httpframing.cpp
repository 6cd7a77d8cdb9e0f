// libFuzzer target over the proxy's head parser and body framing. The first
// byte of an input steers the run (where reads are cut, which method the
// response answers); the rest is what a peer sends: a head, then a body.
// Besides crashes and undefined behaviour it checks what the proxy relies on:
// a head or body read in pieces ends where it ends read whole, and a head
// the proxy sends on is framed as the one it got.
#include "blocking/HttpFraming.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace HttpFraming;

namespace {

void failed(const char *condition, int line)
{
    std::fprintf(stderr, "fuzz_httpframing.cpp:%d: %s does not hold\n", line, condition);
    std::abort();
}

#define check(condition) ((condition) ? void() : failed(#condition, __LINE__))

bool sameFraming(const Framing &a, const Framing &b)
{
    return a.valid == b.valid && (!a.valid || (a.kind == b.kind && a.length == b.length));
}

// The body behind a head, read whole and in two pieces cut at `cut`.
void readBody(const Framing &framing, QByteArrayView body, qsizetype cut)
{
    BodyReader whole(framing);
    const qsizetype taken = whole.take(body.data(), body.size());
    check(taken >= -1 && taken <= body.size());
    check(taken < 0 || taken == body.size() || whole.isComplete());

    BodyReader pieces(framing);
    cut = std::min(cut, body.size());
    qsizetype first = pieces.take(body.data(), cut);
    qsizetype total = first;
    if (first == cut && !pieces.isComplete()) {
        const qsizetype second = pieces.take(body.data() + cut, body.size() - cut);
        total = second < 0 ? -1 : first + second;
    }
    check(total == taken);
    check(pieces.isComplete() == whole.isComplete());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t steer = data[0];
    const QByteArrayView input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype cut = qsizetype(steer) * input.size() / 256;

    // The head found whole, and found by reading on from where a first read ended.
    const qsizetype end = findHeadEnd(input);
    check(end >= -1 && end <= input.size());
    const qsizetype early = findHeadEnd(input.first(cut));
    check(early >= 0 ? early == end : findHeadEnd(input, cut - 3) == end);

    const QByteArrayView headBytes = end >= 0 ? input.first(end) : input;
    const Head head = parseHead(headBytes);
    const QByteArrayView body = end >= 0 ? input.sliced(end) : QByteArrayView();

    // CONNECT and absolute targets from the first line.
    const QString text = QString::fromUtf8(headBytes.first(std::min<qsizetype>(headBytes.size(), 512)));
    const qsizetype lineEnd = text.indexOf(u'\n');
    const QString line = lineEnd < 0 ? text : text.first(lineEnd);
    parseConnectTarget(line);
    AbsoluteTarget target;
    if (head.words.size() > 1 && head.words[1].size() < 256)
        target = parseAbsoluteTarget(QString::fromUtf8(head.words[1]));
    if (!target.valid) {
        target.valid = true;
        target.urlHost = QStringLiteral("a");
        target.originForm = "/";
    }
    hostHeaderValue(text);

    const bool close = steer & 1;
    // Responses are read with lines that are no "name: value" passed on,
    // and with every CR that ends no line made a space; a head valid for
    // requests is valid for responses too.
    QByteArray blanked = headBytes.toByteArray();
    blankBareCarriageReturns(blanked.data(), blanked.size());
    check(findHeadEnd(blanked) == findHeadEnd(headBytes));
    const Head responseHead = parseHead(blanked, HeaderSyntax::Lenient);
    check(!head.valid || responseHead.valid);
    const QByteArrayView method = (steer & 2) ? QByteArrayView("HEAD") : QByteArrayView("GET");
    const Framing response = responseHead.valid ? responseFraming(responseHead, method) : Framing {};
    if (responseHead.valid && statusCode(responseHead) == 101)
        switchesAsAsked(responseHead, upgradeProtocols(head));
    if (response.valid) {
        const QByteArray forwarded = forwardResponseHead(responseHead, close, steer & 4);
        const Head again = parseHead(forwarded, HeaderSyntax::Lenient);
        check(again.valid);
        check(sameFraming(responseFraming(again, method), response));
        BodyReader reader(response);
        reader.take(body.data(), body.size());
        reader.finish();
        if (response.kind != BodyKind::Length && response.kind != BodyKind::Chunked)
            check(reader.isComplete());
        if (response.kind != BodyKind::UntilClose)
            readBody(response, body, cut);
    }

    if (!head.valid)
        return 0;
    endsConnection(head);

    const Framing request = requestFraming(head);
    if (request.valid) {
        const QByteArray forwarded = forwardRequestHead(head, target, close);
        const Head again = parseHead(forwarded);
        check(again.valid);
        check(sameFraming(requestFraming(again), request));
        check(!close || endsConnection(again));
        readBody(request, body, cut);
    }
    return 0;
}
