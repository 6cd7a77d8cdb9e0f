#include "support/QmlWarnings.h"

#include <QRegularExpression>
#include <QString>
#include <QTest>

namespace {

const QRegularExpression &qmlWarningPattern()
{
    // "qrc:/qt/qml/Tessarwind/main/X.qml:46:17: Unable to assign ...",
    // "file.qml:12: TypeError: ...", "QML Image: Cannot open: ...".
    static const QRegularExpression pattern(QStringLiteral(R"(\.qml:\d+|(^|: )QML [A-Za-z]+: )"));
    return pattern;
}

} // namespace

void failOnQmlWarnings()
{
    QTest::failOnWarning(qmlWarningPattern());
}

bool isQmlWarning(const QString &message)
{
    return qmlWarningPattern().match(message).hasMatch();
}
