#include "model/Id.h"

#include <QUuid>

QString newId()
{
    // QUuid writes lower-case hex; stored ids are upper-case.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool sameId(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString idKey(const QString &id)
{
    return id.toCaseFolded();
}
