#include "blocking/BlockedPageServer.h"
#include "platform/SingleInstance.h"
#include "platform/UrlRouter.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tessarwind"));

    // A second start (the browser opening a tessarwind: address) hands its
    // addresses to the running instance and leaves before the proxy starts or
    // the store is opened.
    SingleInstance instance;
    if (const auto exitCode = instance.handOffIfRunning(app.arguments()))
        return *exitCode;
    QObject::connect(&instance, &SingleInstance::urlReceived, &UrlRouter::shared(), &UrlRouter::route);

    // Ctrl-C and a polite kill end the event loop, so clean-up runs as on quit.
    for (int sig : {SIGINT, SIGTERM})
        std::signal(sig, [](int) { QCoreApplication::quit(); });

    // The local proxy listens before anything else runs, whether or not
    // blocking is on: the system settings point at it only while it is.
    BlockedPageServer::shared().start();

    return app.exec();
}
