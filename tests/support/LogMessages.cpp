#include "support/LogMessages.h"

#include "blocking/ProxyLogger.h"

#include <QFile>

QStringList takeLogMessages(ProxyLogger &logger)
{
    logger.waitUntilWritten();
    QStringList messages;
    QFile file(logger.logPath());
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype end = line.indexOf("] ");
        if (end > 0)
            messages.append(QString::fromUtf8(line.mid(end + 2)));
    }
    file.remove();
    return messages;
}
