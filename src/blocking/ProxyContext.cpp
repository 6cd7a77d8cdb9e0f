/*
 * Builds the fixed replies that end a client connection: a 302 redirect to the blocked page, and
 * the PAC document with its head.
 */
#include "blocking/ProxyContext.h"

#include "blocking/BlockedPageServer.h"

QByteArray ProxyContext::redirectReply()
{
    return "HTTP/1.1 302 Found\r\nLocation: https://" + BlockedPageServer::makerWebHost().toUtf8()
        + "/blocked\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n";
}

QByteArray ProxyContext::pacReply() const
{
    // Content-Length is the byte count of pacFileContent. A 120-byte file gives "Content-Length:
    // 120".
    return "HTTP/1.1 200 OK\r\n"
           "Content-Type: application/x-ns-proxy-autoconfig\r\n"
           "Content-Length: "
        + QByteArray::number(pacFileContent.size())
        + "\r\n"
          "Connection: close\r\n"
          "Cache-Control: no-cache, no-store, must-revalidate\r\n"
          "\r\n"
        + pacFileContent;
}
