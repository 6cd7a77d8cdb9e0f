/*
 * Starts the build tree's binary as a child process with an environment that keeps it offscreen
 * and local, and seeds the store of the current HOME with a running focus session for it to find.
 */
#include "support/WholeProgram.h"
#include "support/TestDefaults.h"

#include "model/FocusSession.h"
#include "model/Id.h"
#include "model/StorageService.h"
#include "platform/UserDefaults.h"
#include "services/StatisticsService.h"

#include <QDateTime>

QString buildTreeProgram()
{
    // The build directory comes from a compile-time definition, joined to the rest of the path as
    // adjacent string literals.
    return QStringLiteral(TESSARWIND_BINARY_DIR "/src/tessarwind");
}

std::unique_ptr<QProcess> startWholeProgram(
    const QString &home, const QString &program, const QString &backendUrl)
{
    auto process = std::make_unique<QProcess>();
    // Starts from the test's environment, so HOME and XDG_CONFIG_HOME as a TempHome set them reach
    // the program.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", home);
    env.insert("TESSARWIND_AUTH_STORE", "file");
    // No backend unless given: everything here is local.
    env.insert(
        "TESSARWIND_BACKEND_URL", backendUrl.isEmpty() ? QStringLiteral("http://127.0.0.1:9") : backendUrl);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(program, {});
    if (!process->waitForStarted())
        return nullptr;
    return process;
}

QString seedRunningSession()
{
    FocusSession session;
    {
        // The service's work on its own thread reaches the store: both end
        // before the store is closed.
        StorageService storage(TestDefaults::standard());
        StatisticsService history(storage);
        session.id = newId();
        session.blocklists = {"Social Media"};
        session.durationMinutes = 25;
        session.startedAt = QDateTime::currentDateTime();
        session.expiresAt = session.startedAt.addSecs(25 * 60);
        // The history record is made first so its id can go into the session saved next.
        session.historyId = history.createHistoryRecord("focus", 25, session.blocklists, 0, false);
        storage.saveActiveSessions({session});
    }
    // The store is forgotten once written, so the next standard() opens the file again and sees
    // what the program has written since.
    TestDefaults::reset();
    return *session.historyId;
}
