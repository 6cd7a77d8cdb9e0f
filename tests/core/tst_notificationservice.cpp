// The program's notifications: when they are posted at all, and what each says.

#include "engine/NotificationService.h"
#include "platform/RecordingNotificationCenter.h"
#include "support/DesktopIdentity.h"
#include "support/StdoutCapture.h"
#include "support/TempHome.h"

#include <QRegularExpression>
#include <QTest>

class TestNotificationService : public QObject
{
    Q_OBJECT

private slots:
    void withoutBundleIdentifierNothingIsPosted();
    void permissionAnswerIsPrinted_data();
    void permissionAnswerIsPrinted();
    void eachKindSaysItsText_data();
    void eachKindSaysItsText();
    void refusedNotificationIsPrinted();
};

void TestNotificationService::withoutBundleIdentifierNothingIsPosted()
{
    TempHome home;
    // Built from the temporary home with false; this test expects no bundle identifier to be
    // found.
    DesktopIdentity bare(home.path(), false);
    RecordingNotificationCenter center;
    NotificationService service(center);

    // Nothing is posted before the permission step either.
    service.sendSessionComplete();
    StdoutCapture console;
    service.requestPermission();
    service.sendSessionStarted(25);
    service.sendPomodoroPhase(false, 1, 4);
    // Exactly one line: requestPermission reports the missing identifier, and neither later send
    // prints anything.
    QCOMPARE(console.lines(),
        QStringList(
            {"NotificationService: No bundle identifier — notifications disabled (run as .app to enable)"}));
    QVERIFY(!service.isAvailable());
    // The center is never asked for authorization without an identifier.
    QCOMPARE(center.authorizationRequests, 0);
    QVERIFY(center.delivered.isEmpty());
}

void TestNotificationService::permissionAnswerIsPrinted_data()
{
    QTest::addColumn<bool>("granted");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("expected");
    QTest::addRow("granted") << true << QString()
                             << QStringList {"NotificationService: Permission granted: true"};
    QTest::addRow("refused") << false << QString()
                             << QStringList {"NotificationService: Permission granted: false"};
    // An error is printed on its own line, before the granted line.
    QTest::addRow("failed") << false << "The name is not activatable"
                            << QStringList {
                                   "NotificationService: Permission error: The name is not activatable",
                                   "NotificationService: Permission granted: false"};
}

void TestNotificationService::permissionAnswerIsPrinted()
{
    QFETCH(bool, granted);
    QFETCH(QString, error);
    QFETCH(QStringList, expected);
    TempHome home;
    DesktopIdentity installed(home.path(), true);
    RecordingNotificationCenter center;
    // The recording center answers authorization with these values instead of asking a real
    // service.
    center.grantAuthorization = granted;
    center.authorizationError = error;
    NotificationService service(center);

    StdoutCapture console;
    service.requestPermission();
    QCOMPARE(console.lines(), expected);
    QCOMPARE(center.authorizationRequests, 1);
    // Whatever the answer, notifications are handed on.
    QVERIFY(service.isAvailable());
    service.sendSessionComplete();
    // One send produces exactly one delivered request, even in the refused and failed rows.
    QCOMPARE(center.delivered.size(), 1);
}

void TestNotificationService::eachKindSaysItsText_data()
{
    // Selects the branch in eachKindSaysItsText: 0 session started, 1 work phase, 2 break, 3
    // complete, anything else continues.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");
    QTest::addRow("session started") << 0 << "session-started"
                                     << "Focus Session Started"
                                     << "Your 90-minute focus session has begun. Stay focused!";
    // Built from sendPomodoroPhase(true, 2, 12): cycle 2 of 12.
    QTest::addRow("work phase") << 1 << "pomodoro-phase"
                                << "Work Phase Started"
                                << "Cycle 2/12 — Time to focus!";
    QTest::addRow("break") << 2 << "pomodoro-phase"
                           << "Break Time!"
                           << "Take a break. You've earned it.";
    QTest::addRow("complete") << 3 << "session-completed"
                              << "Session Complete!"
                              << "Great work! Your focus session has ended.";
    // The body embeds the text passed to sendSessionContinues, here "trial stake of $5.00".
    QTest::addRow("continues") << 4 << "session-continues"
                               << "Session Continues"
                               << "Keep going and stay focused! Your trial stake of $5.00 remains active!";
}

void TestNotificationService::eachKindSaysItsText()
{
    QFETCH(int, kind);
    QFETCH(QString, prefix);
    TempHome home;
    DesktopIdentity installed(home.path(), true);
    RecordingNotificationCenter center;
    NotificationService service(center);
    StdoutCapture console;
    service.requestPermission();

    // Each kind is sent twice so the two identifiers can be compared.
    for (int i = 0; i < 2; ++i) {
        switch (kind) {
        case 0:
            service.sendSessionStarted(90);
            break;
        case 1:
            service.sendPomodoroPhase(true, 2, 12);
            break;
        case 2:
            service.sendPomodoroPhase(false, 2, 12);
            break;
        case 3:
            service.sendSessionComplete();
            break;
        default:
            service.sendSessionContinues(QStringLiteral("trial stake of $5.00"));
            break;
        }
    }
    QCOMPARE(center.delivered.size(), 2);
    const NotificationRequest &first = center.delivered.at(0);
    // QTEST compares with the current row's column of that name.
    QTEST(first.title, "title");
    QTEST(first.body, "body");
    // Uppercase hex digits in 8-4-4-4-12 groups, anchored at both ends. It is static, so the
    // pattern is built only once.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    QVERIFY(first.identifier.startsWith(prefix + u'-'));
    // mid skips the prefix and its hyphen. For example "session-started" has 15 characters, so the
    // UUID starts at index 16.
    QVERIFY2(uuid.match(first.identifier.mid(prefix.size() + 1)).hasMatch(), qPrintable(first.identifier));
    // Two sends of the same kind must not share an identifier.
    QVERIFY(first.identifier != center.delivered.at(1).identifier);
}

void TestNotificationService::refusedNotificationIsPrinted()
{
    TempHome home;
    DesktopIdentity installed(home.path(), true);
    RecordingNotificationCenter center;
    // Every add on the recording center is answered with this refusal text.
    center.refusal = QStringLiteral("Notifications are turned off");
    NotificationService service(center);
    StdoutCapture console;
    service.requestPermission();
    service.sendPomodoroPhase(false, 1, 2);
    // The first line shows the recording center grants by default; the refusal is printed with the
    // "Failed to send" prefix.
    QCOMPARE(console.lines(),
        QStringList({"NotificationService: Permission granted: true",
            "NotificationService: Failed to send: Notifications are turned off"}));
}

QTEST_GUILESS_MAIN(TestNotificationService)
#include "tst_notificationservice.moc"
