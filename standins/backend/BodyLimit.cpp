/*
 * Follows a connection's bytes as they arrive, alternating between gathering a request head until
 * its end is found and feeding that request's body through a BodyReader. Several requests may pass
 * in one call. Once a body goes over the limit, or the bytes can no longer be followed, the flags
 * stay set and later calls change nothing.
 */
#include "BodyLimit.h"

#include <algorithm>

bool BodyLimit::exceeded(QByteArrayView bytes)
{
    // Loops so that pipelined requests, and a head followed by its body in the same chunk, are all
    // handled in one call.
    while (!m_over && !m_lost && !bytes.isEmpty()) {
        if (m_inBody) {
            const qsizetype taken = m_body.take(bytes.data(), bytes.size());
            // A negative count means the body reader cannot follow the framing, so tracking stops.
            if (taken < 0) {
                m_lost = true;
                break;
            }
            m_size += taken;
            bytes = bytes.sliced(taken);
            if (m_size > m_max)
                m_over = true;
            else if (m_body.isComplete())
                m_inBody = false;
            continue;
        }
        const qsizetype before = m_head.size();
        m_head += bytes;
        // The search restarts three bytes before the old end, so a head terminator split across
        // two calls is still found.
        const qsizetype end = HttpFraming::findHeadEnd(m_head, std::max<qsizetype>(0, before - 3));
        if (end < 0) {
            m_lost = m_head.size() > HttpFraming::kMaxHead;
            break;
        }
        // end is an offset in m_head, so end - before is how many new bytes belonged to the head;
        // for example, with before 10 and end 14, the first 4 are skipped and the rest is body or
        // the next request.
        bytes = bytes.sliced(end - before);
        const HttpFraming::Head head = HttpFraming::parseHead(QByteArrayView(m_head).first(end));
        const HttpFraming::Framing framing = HttpFraming::requestFraming(head);
        m_method = head.words.value(0).toByteArray();
        m_target = head.words.value(1).toByteArray();
        m_head.clear();
        if (!head.valid || !framing.valid) {
            m_lost = true;
            break;
        }
        m_size = 0;
        // A declared length over the limit is flagged at once without reading it, and size() then
        // reports the declared length.
        if (framing.kind == HttpFraming::BodyKind::Length && framing.length > m_max) {
            m_size = framing.length;
            m_over = true;
        } else if (framing.kind != HttpFraming::BodyKind::None) {
            m_body = HttpFraming::BodyReader(framing);
            m_inBody = !m_body.isComplete();
        }
    }
    return m_over;
}
