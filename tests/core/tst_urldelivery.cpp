/*
 * Tests how addresses of the tessarwind scheme reach the running program. SingleInstance makes one
 * start primary through a lock in a store folder, falling back to the runtime folder, and carries
 * later starts' command-line addresses to it over a line-based local socket. UrlRouter gives each
 * address to a waiter, a route handler or the fallback. WebAuthSession opens a page through a
 * UrlOpener and ends once on a callback, cancel, time-out or a browser failure, and
 * SystemBrowserOpener runs a launcher program. Some tests start the built binary itself as the
 * second start. Environment variables are changed and restored around the tests that need them.
 */
#include "platform/SingleInstance.h"
#include "platform/UrlOpener.h"
#include "platform/UrlRouter.h"
#include "platform/UserDefaults.h"
#include "platform/WebAuthSession.h"
#include "support/FakeUrlOpener.h"
#include "support/StdoutCapture.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

using namespace std::chrono_literals;

class TestUrlDelivery : public QObject
{
    Q_OBJECT

private slots:
    void urlArguments_data();
    void urlArguments();
    void secondInstanceHandsOverItsAddresses();
    void leftoverSocketDoesNotBlockTheFirstInstance();
    void peerThatSendsGarbageIsIgnored();
    void forwardWithoutRunningInstanceFails();
    void oneInstanceWhereverTheLockCanBeHad_data();
    void oneInstanceWhereverTheLockCanBeHad();
    void oneInstancePerStoreWhateverThePath_data();
    void oneInstancePerStoreWhateverThePath();
    void secondStartSaysWhatBecameOfIt_data();
    void secondStartSaysWhatBecameOfIt();
    void secondStartBesideAReadOnlyStoreHandsOver_data();
    void secondStartBesideAReadOnlyStoreHandsOver();
    void lockedFolderIsNarrowedToTheUser_data();
    void lockedFolderIsNarrowedToTheUser();
    void lockHeldByAnotherUserIsSaid();
    void lockHolderIsFoundInTheKernelsTable_data();
    void lockHolderIsFoundInTheKernelsTable();
    void routerPrefersWaitingSessionThenFallback();
    void routerKeepsAddressesUntilHandlerIsSet();
    void routerGivesARoutesAddressesOnlyToItsOwn();
    void webAuthEndsExactlyOnce_data();
    void webAuthEndsExactlyOnce();
    void webAuthReleasesTheRouterWhenDone();
    void browserOpenerTakesOnlyWebPages_data();
    void browserOpenerTakesOnlyWebPages();
    void browserOpenerPassesTheAddressAsOneArgument();
    void browserOpenerReportsALauncherThatGivesUp_data();
    void browserOpenerReportsALauncherThatGivesUp();
    void desktopEntryRegistersTheScheme();
};

namespace {
// A folder of its own for each instance under test.
QString uniqueKey()
{
    // One temporary root for the whole run. Each key is a fresh, not yet created path under it,
    // named from the first 12 hex characters of a new UUID.
    static QTemporaryDir root;
    return root.filePath(QStringLiteral("store-") + QUuid::createUuid().toString(QUuid::Id128).left(12));
}

// forward() blocks its thread until the running instance answers, so in one
// process it runs on a thread of its own while the main loop serves.
std::future<bool> forwardInBackground(const QString &key, const QStringList &urls)
{
    // The lambda captures key and urls by value, so the thread owns its copies. A start that does
    // not find the lock Taken, for example because it became primary itself, reports failure
    // without forwarding.
    return std::async(std::launch::async, [key, urls] {
        SingleInstance second(key);
        if (second.claim() != SingleInstance::Claim::Taken)
            return false;
        return second.forward(urls);
    });
}

bool waitFor(std::future<bool> &result)
{
    // qWaitFor spins the event loop while polling, which lets the primary on this thread accept
    // and answer. get() runs only after the future is ready, within a 10 s bound.
    const auto ready = [&result] { return result.wait_for(0ms) == std::future_status::ready; };
    return QTest::qWaitFor(ready, 10000) && result.get();
}
} // namespace

// Only arguments with the tessarwind scheme are kept, matched regardless of case and passed on as
// written. "tessarwind:x" counts even without "//", while the bare name, lacking a colon, does
// not.
void TestUrlDelivery::urlArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("urls");
    QTest::addRow("none") << QStringList {"--verbose"} << QStringList {};
    QTest::addRow("callback") << QStringList {"tessarwind://stripe/setup-success"}
                              << QStringList {"tessarwind://stripe/setup-success"};
    QTest::addRow("scheme in capitals") << QStringList {"TESSARWIND://auth/callback?code=1"}
                                        << QStringList {"TESSARWIND://auth/callback?code=1"};
    QTest::addRow("other schemes dropped") << QStringList {"https://example.com", "tessarwind:x",
        "file:///etc/passwd"} << QStringList {"tessarwind:x"};
    QTest::addRow("name alone is no address") << QStringList {"tessarwind"} << QStringList {};
}

void TestUrlDelivery::urlArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, urls);
    QCOMPARE(SingleInstance::urlArguments(arguments), urls);
}

// Two addresses in one forward arrive as two urlReceived signals, in order. The peer protocol is
// line based, as the garbage test shows, so the address holding a newline must arrive whole: host
// "auth", with the newline still in its decoded query.
void TestUrlDelivery::secondInstanceHandsOverItsAddresses()
{
    const QString key = uniqueKey();
    SingleInstance first(key);
    QCOMPARE(first.claim(), SingleInstance::Claim::Primary);
    QSignalSpy received(&first, &SingleInstance::urlReceived);
    QSignalSpy reopened(&first, &SingleInstance::reopenRequested);

    // A raw line break in an argument must not split it into two addresses.
    auto result = forwardInBackground(
        key, {"tessarwind://stripe/setup-success?x=1", "tessarwind://auth/callback?code=a\nb"});
    QVERIFY(waitFor(result));
    QCOMPARE(received.count(), 2);
    QCOMPARE(received.at(0).at(0).toUrl(), QUrl("tessarwind://stripe/setup-success?x=1"));
    QCOMPARE(received.at(1).at(0).toUrl().host(), QStringLiteral("auth"));
    QVERIFY(received.at(1).at(0).toUrl().query(QUrl::FullyDecoded).contains(u'\n'));
    QCOMPARE(reopened.count(), 0);

    // A second start without an address asks for the window, once.
    auto plain = forwardInBackground(key, {});
    QVERIFY(waitFor(plain));
    QCOMPARE(received.count(), 2);
    QCOMPARE(reopened.count(), 1);
}

// A plain file left at instance.sock neither stops the claim nor the serving of forwards
// afterwards.
void TestUrlDelivery::leftoverSocketDoesNotBlockTheFirstInstance()
{
    const QString key = uniqueKey();
    QVERIFY(QDir().mkpath(key));
    const QString leftover = key + "/instance.sock";
    {
        QFile file(leftover);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    SingleInstance first(key);
    QCOMPARE(first.claim(), SingleInstance::Claim::Primary);
    QSignalSpy received(&first, &SingleInstance::urlReceived);
    auto result = forwardInBackground(key, {"tessarwind://auth/callback"});
    QVERIFY(waitFor(result));
    QCOMPARE(received.count(), 1);
}

// Raw protocol: newline-terminated lines, answered "ok\n". Of the three lines sent, only the
// tessarwind one is emitted; the https line, the unparsable one and the empty line are dropped.
void TestUrlDelivery::peerThatSendsGarbageIsIgnored()
{
    const QString key = uniqueKey();
    SingleInstance first(key);
    QCOMPARE(first.claim(), SingleInstance::Claim::Primary);
    QSignalSpy received(&first, &SingleInstance::urlReceived);

    QLocalSocket peer;
    peer.connectToServer(first.socketPath());
    QVERIFY(peer.waitForConnected(2000));
    peer.write("https://example.com/\nnot a url at all %%%\ntessarwind://ok\n\n");
    QTRY_VERIFY(peer.canReadLine());
    QCOMPARE(peer.readLine(), QByteArray("ok\n"));
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toUrl(), QUrl("tessarwind://ok"));

    // A peer that floods without line breaks is cut off.
    QLocalSocket flood;
    flood.connectToServer(first.socketPath());
    QVERIFY(flood.waitForConnected(2000));
    flood.write(QByteArray(64 * 1024, 'a'));
    QTRY_COMPARE(flood.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(received.count(), 1);
}

void TestUrlDelivery::forwardWithoutRunningInstanceFails()
{
    SingleInstance lonely(uniqueKey());
    // The 200 is the forward's time bound; with nothing claimed it must give up within it and
    // return false.
    QVERIFY(!lonely.forward({"tessarwind://auth/callback"}, 200));
}

// Each row makes the store folder unusable for the lock file in a different way.
void TestUrlDelivery::oneInstanceWhereverTheLockCanBeHad_data()
{
    QTest::addColumn<QString>("setting"); // what stands in the way
    QTest::newRow("read-only folder") << "read-only folder";
    QTest::newRow("path too long for the lock file") << "long path";
    QTest::newRow("read-only parent, no folder yet") << "read-only parent";
    QTest::newRow("a file where the parent would be") << "file for parent";
    QTest::newRow("a folder where the lock file would be") << "folder for lock";
}

// When the store folder cannot hold the lock, SingleInstance falls back to XDG_RUNTIME_DIR,
// pointed below at an owner-only temporary folder. The lock must still allow exactly one primary
// and still carry forwards. Destroying the first instance must release it.
void TestUrlDelivery::oneInstanceWhereverTheLockCanBeHad()
{
    QFETCH(QString, setting);
    const QString parent = uniqueKey();
    QString folder = parent + QStringLiteral("/tessarwind");
    QString readOnly; // a folder made read-only for the test
    if (setting == "read-only folder") {
        readOnly = folder;
        QVERIFY(QDir().mkpath(folder));
    } else if (setting == "long path") {
        // The folder's path fits, "/instance.lock" after it does not.
        while (folder.size() < 4090)
            folder += "/" + QString(std::min<qsizetype>(200, 4090 - folder.size() - 1), u'd');
        QVERIFY(QDir().mkpath(folder));
    } else if (setting == "read-only parent") {
        readOnly = parent;
        QVERIFY(QDir().mkpath(parent));
    } else if (setting == "file for parent") {
        QFile file(parent);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/instance.lock")));
    }
    if (!readOnly.isEmpty()) {
        // The superuser can write a 0500 folder, so the read-only rows would prove nothing.
        if (::geteuid() == 0)
            QSKIP("file permissions do not bind the superuser");
        // 0500 leaves the owner read and enter but not write. The guard below restores 0700 so the
        // temporary folder can be removed.
        QVERIFY(::chmod(QFile::encodeName(readOnly).constData(), 0500) == 0);
    }
    const auto restore = qScopeGuard([&] {
        if (!readOnly.isEmpty())
            ::chmod(QFile::encodeName(readOnly).constData(), 0700);
    });
    // Where the store's folder cannot serve, the runtime folder does: this
    // test's own.
    QTemporaryDir runtime;
    QFile::setPermissions(
        runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // The guards run in reverse order at scope exit, restoring the variable even when a check
    // returns early.
    const auto restoreRuntime = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", oldRuntime); });

    {
        SingleInstance first(folder);
        QCOMPARE(first.claim(), SingleInstance::Claim::Primary);
        SingleInstance second(folder);
        QCOMPARE(second.claim(), SingleInstance::Claim::Taken);
        // A later start hands its address over, wherever the two live.
        QSignalSpy received(&first, &SingleInstance::urlReceived);
        auto handOver = forwardInBackground(folder, {"tessarwind://auth/callback?code=1"});
        QVERIFY(waitFor(handOver));
        QCOMPARE(received.count(), 1);
    }
    // Once the first one is gone, the next start is the instance.
    SingleInstance third(folder);
    QCOMPARE(third.claim(), SingleInstance::Claim::Primary);
}

// Each row lets the second start compute the store folder under a different spelling of the same
// place, or under another runtime folder.
void TestUrlDelivery::oneInstancePerStoreWhateverThePath_data()
{
    QTest::addColumn<QString>("variable"); // what the second start sees differently
    QTest::addColumn<QString>("value"); // relative to the temporary home; "~" is the home
    QTest::newRow("trailing slash on the config folder") << "XDG_CONFIG_HOME"
                                                         << "~/.config/";
    QTest::newRow("home through a link") << "HOME"
                                         << "~link";
    QTest::newRow("another runtime folder") << "XDG_RUNTIME_DIR"
                                            << "~/run2";
}

// The first instance claims the default folder under run1. The variable is then changed and the
// second start's folder is computed anew. The forward must still reach the first, so the instance
// is tied to the store itself, not to how its path is spelled or to the runtime folder.
void TestUrlDelivery::oneInstancePerStoreWhateverThePath()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);

    TempHome home;
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    QVERIFY(QDir().mkpath(home.filePath("run1")));
    QFile::setPermissions(
        home.filePath("run1"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.filePath("run1")));
    // A sibling path next to the temporary home, made a symbolic link to it.
    const QString link = home.path() + "link";
    QVERIFY(QFile::link(home.path(), link));

    SingleInstance first(SingleInstance::defaultFolder());
    QCOMPARE(first.claim(), SingleInstance::Claim::Primary);
    QSignalSpy received(&first, &SingleInstance::urlReceived);

    const QByteArray oldValue = qgetenv(variable.toLatin1());
    // "~link" means the link; otherwise "~" is replaced by the home, e.g. "~/.config/" becomes
    // home/.config/.
    const QString changed = value.startsWith("~link") ? link : home.path() + value.mid(1);
    if (variable == "XDG_RUNTIME_DIR") {
        QDir().mkpath(changed);
        QFile::setPermissions(
            changed, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // When HOME goes through the link, the config home is spelled through the link as well.
    if (variable == "HOME")
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(link + "/.config"));
    qputenv(variable.toLatin1(), QFile::encodeName(changed));
    const QString otherFolder = SingleInstance::defaultFolder();
    auto handOver = forwardInBackground(otherFolder, {"tessarwind://auth/callback?code=1"});
    const bool handed = waitFor(handOver);
    // Restored before the checks, because a failing QVERIFY returns at once and would leave the
    // environment changed.
    qputenv(variable.toLatin1(), oldValue);
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    QFile::remove(link);

    QVERIFY2(handed, qPrintable(otherFolder));
    QCOMPARE(received.count(), 1);
}

void TestUrlDelivery::secondStartSaysWhatBecameOfIt_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("line"); // printed by the second start; empty: nothing
    QTest::addColumn<int>("received"); // addresses the running instance got
    QTest::addColumn<int>("reopened"); // times the running instance was asked for its window

    // The code alone is 16384 bytes, so with its prefix the address is past the 16384-byte limit
    // in the expected message.
    const QString tooLong = "tessarwind://auth/callback?code=" + QString(16 * 1024, 'a');
    QTest::newRow("no address") << QStringList {} << 0 << "Tessarwind is already running." << 0 << 1;
    QTest::newRow("an address") << QStringList {"tessarwind://auth/callback?code=1"} << 0 << "" << 1 << 0;
    QTest::newRow("an address too long")
        << QStringList {tooLong} << 1
        << "Tessarwind could not hand over the address: an address is longer than 16384 bytes." << 0 << 0;
}

// Runs the built program with the offscreen platform while this test holds the instance under a
// temporary home. It checks the exit code, the single trimmed line printed, and what the running
// instance received.
void TestUrlDelivery::secondStartSaysWhatBecameOfIt()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, line);
    QFETCH(int, received);
    QFETCH(int, reopened);

    // The program itself, started a second time while this test holds the
    // instance of its store.
    TempHome home;
    SingleInstance first;
    QCOMPARE(first.claim(), SingleInstance::Claim::Primary);
    QSignalSpy addresses(&first, &SingleInstance::urlReceived);
    QSignalSpy reopens(&first, &SingleInstance::reopenRequested);
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(TESSARWIND_BINARY_DIR "/src/tessarwind"), arguments);
    QVERIFY(second.waitForStarted(10000));
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), exitCode);
    const QString printed = QString::fromUtf8(second.readAllStandardOutput()).trimmed();
    QCOMPARE(printed, line);
    QCOMPARE(addresses.count(), received);
    QCOMPARE(reopens.count(), reopened);
    // It left before it opened the store.
    QVERIFY(!QFile::exists(UserDefaults::standardFilePath()));
}

void TestUrlDelivery::secondStartBesideAReadOnlyStoreHandsOver_data()
{
    QTest::addColumn<QString>("runtime"); // the second start's runtime folder
    QTest::newRow("another runtime folder") << "another";
    QTest::newRow("a read-only runtime folder") << "read-only";
    QTest::newRow("the same runtime folder") << "same";
}

// The store folder is made 0500, so the lock cannot live in it and the primary uses run1 as its
// runtime folder. The program is then started with another, a read-only, or the same runtime
// folder, and in every case must hand its address over and exit 0.
void TestUrlDelivery::secondStartBesideAReadOnlyStoreHandsOver()
{
    QFETCH(QString, runtime);
    if (::geteuid() == 0)
        QSKIP("file permissions do not bind the superuser");
    TempHome home;
    const QString store = SingleInstance::defaultFolder();
    QVERIFY(QDir().mkpath(store));
    QVERIFY(::chmod(QFile::encodeName(store).constData(), 0500) == 0);
    const auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(store).constData(), 0700); });
    const auto privateFolder = [&home](const QString &name, QFileDevice::Permissions permissions) {
        QDir().mkpath(home.filePath(name));
        QFile::setPermissions(home.filePath(name), permissions);
        return home.filePath(name);
    };
    const QFileDevice::Permissions owner
        = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QString first = privateFolder("run1", owner);
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(first));
    const auto restoreRuntime = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", oldRuntime); });

    // The program itself, started while this test is the running instance.
    SingleInstance instance(store);
    QCOMPARE(instance.claim(), SingleInstance::Claim::Primary);
    QSignalSpy addresses(&instance, &SingleInstance::urlReceived);
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // "same" inserts nothing, so the child inherits run1 from this process's environment.
    if (runtime == u"another")
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), privateFolder("run2", owner));
    else if (runtime == u"read-only")
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
            privateFolder("run2", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    second.setProcessEnvironment(environment);
    second.start(
        QStringLiteral(TESSARWIND_BINARY_DIR "/src/tessarwind"), {"tessarwind://auth/callback?code=1"});
    QVERIFY(second.waitForStarted(10000));
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(addresses.count(), 1);
    QCOMPARE(addresses.at(0).at(0).toUrl(), QUrl("tessarwind://auth/callback?code=1"));
}

void TestUrlDelivery::lockedFolderIsNarrowedToTheUser_data()
{
    QTest::addColumn<int>("mode"); // the store's folder, as the user made it
    QTest::newRow("open to all") << 0755;
    QTest::newRow("read-only, open to all") << 0555;
    QTest::newRow("open to the group") << 0770;
}

// After the claim the folder's mode must be mode & 0700: 0755 becomes 0700, 0555 becomes 0500 and
// 0770 becomes 0700. Group and other bits are removed, and the owner's bits are neither added nor
// taken away.
void TestUrlDelivery::lockedFolderIsNarrowedToTheUser()
{
    QFETCH(int, mode);
    const QString folder = uniqueKey();
    QVERIFY(QDir().mkpath(folder));
    const QByteArray path = QFile::encodeName(folder);
    QVERIFY(::chmod(path.constData(), mode_t(mode)) == 0);
    const auto restore = qScopeGuard([&] { ::chmod(path.constData(), 0700); });

    SingleInstance instance(folder);
    QCOMPARE(instance.claim(), SingleInstance::Claim::Primary);
    struct stat st
    {
    };
    QVERIFY(::stat(path.constData(), &st) == 0);
    // No one else can open it to lock it; the user's own access stays.
    QCOMPARE(int(st.st_mode & 0777), mode & 0700);
}

void TestUrlDelivery::lockHeldByAnotherUserIsSaid()
{
    TempHome home;
    SingleInstance first;
    QCOMPARE(first.claim(), SingleInstance::Claim::Primary);
    // Held by this process, of this user: found as this user's.
    const QString folder = QFileInfo(SingleInstance::defaultFolder()).canonicalFilePath();
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // The lookup takes a descriptor of the locked folder and must report this process's own
    // effective user.
    const std::optional<uid_t> holder = SingleInstance::lockHolderUser(fd);
    ::close(fd);
    QCOMPARE(holder, std::optional<uid_t>(::geteuid()));

    // Held by another user's process: said at once, no instance to wait for.
    SingleInstance second;
    const uid_t other = ::geteuid() + 1;
    // The injected lookup claims another user holds the lock. handOffIfRunning must then return
    // exit code 1 at once and print exactly one line naming the folder, instead of waiting for an
    // instance it cannot reach.
    second.setLockHolderLookup([other](int) { return std::optional<uid_t>(other); });
    StdoutCapture out;
    QCOMPARE(second.handOffIfRunning({"tessarwind"}), std::optional<int>(1));
    QCOMPARE(out.lines().size(), 1);
    const QString line = out.lines().first();
    QVERIFY2(line.startsWith("Tessarwind cannot start: another user (")
            && line.endsWith(") holds the lock on " + folder + "."),
        qPrintable(line));
}

void TestUrlDelivery::lockHolderIsFoundInTheKernelsTable_data()
{
    // Device numbers in the table are hex and the inode is decimal, so "fe:00" is major 0xfe,
    // minor 0 and "103:02" is major 0x103, minor 2.
    QTest::addColumn<QByteArray>("table"); // the text of /proc/locks
    QTest::addColumn<uint>("major"); // of the locked file, inode 11158082
    QTest::addColumn<uint>("minor");
    QTest::addColumn<int>("holder"); // 0: none
    QTest::newRow("held") << QByteArray("1: FLOCK  ADVISORY  WRITE 4321 fe:00:11158082 0 EOF\n") << 0xfeu
                          << 0u << 4321;
    QTest::newRow("among others") << QByteArray("1: POSIX  ADVISORY  WRITE 77 fe:00:11158082 0 EOF\n"
                                                "2: FLOCK  ADVISORY  WRITE 88 fe:00:11158083 0 EOF\n"
                                                "3: FLOCK  ADVISORY  WRITE 99 fe:01:11158082 0 EOF\n"
                                                "4: FLOCK  ADVISORY  WRITE 4321 fe:00:11158082 0 EOF\n")
                                  << 0xfeu << 0u << 4321;
    // A line with "->" is a waiter, not the holder.
    QTest::newRow("a waiter only") << QByteArray("1: -> FLOCK  ADVISORY  WRITE 55 fe:00:11158082 0 EOF\n")
                                   << 0xfeu << 0u << 0;
    // A holder shown with pid 0 counts as no holder.
    QTest::newRow("a holder outside this view")
        << QByteArray("1: FLOCK  ADVISORY  WRITE 0 fe:00:11158082 0 EOF\n") << 0xfeu << 0u << 0;
    QTest::newRow("no locks") << QByteArray() << 0xfeu << 0u << 0;
    QTest::newRow("a wide device number")
        << QByteArray("1: FLOCK  ADVISORY  WRITE 66 103:02:11158082 0 EOF\n") << 0x103u << 2u << 66;
}

void TestUrlDelivery::lockHolderIsFoundInTheKernelsTable()
{
    QFETCH(QByteArray, table);
    QFETCH(uint, major);
    QFETCH(uint, minor);
    QFETCH(int, holder);
    // 0 stands for no holder on both sides through value_or.
    QCOMPARE(SingleInstance::lockHolder(table, major, minor, 11158082).value_or(0), pid_t(holder));
}

// Waiters are registered per scheme and tried newest first. Each takes one address and is then
// removed, and addresses with no waiter go to the fallback. Trace: the https address goes to the
// fallback; setup-success to the newer waiter; the upper-case setup-cancel to the older one,
// scheme matched regardless of case; auth/callback to the fallback, both waiters being spent.
void TestUrlDelivery::routerPrefersWaitingSessionThenFallback()
{
    UrlRouter router;
    QList<QUrl> fallback, older, newer;
    router.setFallbackHandler([&](const QUrl &url) { fallback.append(url); });
    router.addWaiter("tessarwind", [&](const QUrl &url) { older.append(url); });
    const int newest = router.addWaiter("tessarwind", [&](const QUrl &url) { newer.append(url); });

    router.route(QUrl("https://example.com")); // no waiter for this scheme
    router.route(QUrl("tessarwind://stripe/setup-success"));
    QVERIFY(!router.hasWaiter(newest)); // a waiter takes one address only
    router.route(QUrl("TESSARWIND://stripe/setup-cancel"));
    router.route(QUrl("tessarwind://auth/callback"));

    QCOMPARE(newer, QList<QUrl> {QUrl("tessarwind://stripe/setup-success")});
    QCOMPARE(older, QList<QUrl> {QUrl("TESSARWIND://stripe/setup-cancel")});
    QCOMPARE(fallback, (QList<QUrl> {QUrl("https://example.com"), QUrl("tessarwind://auth/callback")}));
}

// Addresses routed before any fallback exists are kept and handed over in order when it is set;
// later ones go straight through.
void TestUrlDelivery::routerKeepsAddressesUntilHandlerIsSet()
{
    UrlRouter router;
    router.route(QUrl("tessarwind://auth/callback?code=1"));
    router.route(QUrl("tessarwind://auth/callback?code=2"));
    QList<QUrl> seen;
    router.setFallbackHandler([&](const QUrl &url) { seen.append(url); });
    QCOMPARE(seen,
        (QList<QUrl> {QUrl("tessarwind://auth/callback?code=1"), QUrl("tessarwind://auth/callback?code=2")}));
    router.route(QUrl("tessarwind://auth/callback?code=3"));
    QCOMPARE(seen.size(), 3);
}

void TestUrlDelivery::routerGivesARoutesAddressesOnlyToItsOwn()
{
    UrlRouter router;
    QList<QUrl> fallback, route, anyWaiter, routeWaiter;
    router.setFallbackHandler([&](const QUrl &url) { fallback.append(url); });
    router.setRouteHandler("tessarwind://stripe", [&](const QUrl &url) { route.append(url); });

    // Nobody waits for the card set-up any more: its link still reaches it,
    // not the sign-in; a sign-in page waiting takes only its own.
    router.addWaiter("tessarwind", [&](const QUrl &url) { anyWaiter.append(url); });
    router.route(QUrl("tessarwind://stripe/setup-success"));
    router.route(QUrl("tessarwind://auth/callback?code=1"));
    QCOMPARE(route, QList<QUrl> {QUrl("tessarwind://stripe/setup-success")});
    QCOMPARE(anyWaiter, QList<QUrl> {QUrl("tessarwind://auth/callback?code=1")});

    // A set-up waiting, the newest: it takes its link only.
    router.addWaiter("tessarwind", [&](const QUrl &url) { anyWaiter.append(url); });
    router.addWaiter("tessarwind://stripe", [&](const QUrl &url) { routeWaiter.append(url); });
    router.route(QUrl("tessarwind://auth/callback?code=2"));
    router.route(QUrl("TESSARWIND://Stripe/setup-cancel"));
    QCOMPARE(anyWaiter.size(), 2);
    QCOMPARE(anyWaiter.last(), QUrl("tessarwind://auth/callback?code=2"));
    QCOMPARE(routeWaiter, QList<QUrl> {QUrl("TESSARWIND://Stripe/setup-cancel")});
    QCOMPARE(route.size(), 1);

    // Without its route, the link is like any other.
    router.setRouteHandler("tessarwind://stripe", nullptr);
    router.route(QUrl("tessarwind://stripe/setup-success"));
    QCOMPARE(fallback, QList<QUrl> {QUrl("tessarwind://stripe/setup-success")});
}

// Each row is one way for a session to end. Only cancel and time-out set an error. A refused page
// or a launcher that gives up shows up in notShownReason instead.
void TestUrlDelivery::webAuthEndsExactlyOnce_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("callback");
    QTest::addColumn<int>("error"); // -1: none
    QTest::addRow("callback") << "callback"
                              << "tessarwind://stripe/setup-success" << -1;
    QTest::addRow("callback inside open") << "callback-in-open"
                                          << "tessarwind://stripe/setup-cancel" << -1;
    QTest::addRow("cancel") << "cancel"
                            << "" << int(WebAuthSession::Error::Cancelled);
    QTest::addRow("time-out") << "timeout"
                              << "" << int(WebAuthSession::Error::TimedOut);
    QTest::addRow("page not shown") << "refused"
                                    << "" << -1;
    QTest::addRow("browser launcher gave up") << "gave up"
                                              << "" << -1;
}

void TestUrlDelivery::webAuthEndsExactlyOnce()
{
    QFETCH(QString, ending);
    QFETCH(QString, callback);
    QFETCH(int, error);

    UrlRouter router;
    FakeUrlOpener browser;
    WebAuthSession session(QUrl("https://pay.example/setup"), "tessarwind", browser, router);
    // 50 ms lets the time-out row end quickly; the others get 60 s so they cannot time out during
    // the test.
    session.setTimeout(ending == "timeout" ? 50ms : 60s);
    browser.accept = ending != "refused";
    if (ending == "gave up")
        browser.laterFailure = QStringLiteral("No browser at hand");
    if (ending == "callback-in-open")
        browser.onOpen = [&](const QUrl &) { router.route(QUrl(callback)); };

    QSignalSpy finished(&session, &WebAuthSession::finished);
    session.start();
    // Even when the callback arrives during the open, finished is emitted only after start()
    // returns.
    QCOMPARE(finished.count(), 0); // never from inside start()
    QCOMPARE(browser.opened, QList<QUrl> {QUrl("https://pay.example/setup")});

    if (ending == "callback")
        router.route(QUrl(callback));
    else if (ending == "cancel")
        session.cancel();
    QTRY_COMPARE(finished.count(), 1);

    // Whatever comes after the end changes nothing. The session ends from
    // calls it queues: one queued after these runs after theirs.
    session.cancel();
    router.route(QUrl("tessarwind://stripe/setup-success"));
    bool passed = false;
    QMetaObject::invokeMethod(
        &session, [&passed] { passed = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(passed);
    QCOMPARE(finished.count(), 1);

    const auto outcome = finished.at(0).at(0).value<WebAuthSession::Outcome>();
    QCOMPARE(outcome.callbackUrl.has_value(), !callback.isEmpty());
    if (outcome.callbackUrl)
        QCOMPARE(*outcome.callbackUrl, QUrl(callback));
    QCOMPARE(outcome.error ? int(*outcome.error) : -1, error);
    if (ending == "gave up")
        QCOMPARE(outcome.notShownReason, QStringLiteral("No browser at hand"));
    // The reason is set exactly for the refused and gave-up rows; for gave up it is the launcher's
    // later failure text.
    QCOMPARE(outcome.notShownReason.isEmpty(), ending != "refused" && ending != "gave up");
}

// Destroying a session that is still waiting must remove its waiter; otherwise the later callback
// would not reach the fallback.
void TestUrlDelivery::webAuthReleasesTheRouterWhenDone()
{
    UrlRouter router;
    QList<QUrl> fallback;
    router.setFallbackHandler([&](const QUrl &url) { fallback.append(url); });
    FakeUrlOpener browser;
    {
        WebAuthSession session(QUrl("https://pay.example/setup"), "tessarwind", browser, router);
        session.start();
        QVERIFY(session.isWaiting());
    } // destroyed while waiting, e.g. with the screen that started it
    router.route(QUrl("tessarwind://auth/callback"));
    QCOMPARE(fallback.size(), 1);
}

// Per these rows, only http and https pages with a host can be opened. Files, the program's own
// scheme, javascript and an empty address are refused.
void TestUrlDelivery::browserOpenerTakesOnlyWebPages_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("openable");
    QTest::addRow("https") << "https://checkout.example.com/c/pay/cs_1#frag" << true;
    QTest::addRow("http on loopback") << "http://127.0.0.1:54321/setup?session=1" << true;
    QTest::addRow("file") << "file:///etc/passwd" << false;
    QTest::addRow("own scheme") << "tessarwind://stripe/setup-success" << false;
    QTest::addRow("javascript") << "javascript:alert(1)" << false;
    QTest::addRow("no host") << "https:///path" << false;
    QTest::addRow("empty") << "" << false;
}

void TestUrlDelivery::browserOpenerTakesOnlyWebPages()
{
    QFETCH(QString, url);
    QFETCH(bool, openable);
    QCOMPARE(SystemBrowserOpener::isOpenable(QUrl(url)), openable);
}

// The fake launcher writes its argument count and first argument to a temporary file and then
// moves it into place. The record therefore appears complete, and polling on its existence never
// reads half a file.
void TestUrlDelivery::browserOpenerPassesTheAddressAsOneArgument()
{
    TempHome home;
    const QString script = home.filePath("fake-xdg-open");
    const QString record = home.filePath("args");
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \""
            + record.toUtf8() + "\"\n");
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    SystemBrowserOpener opener(script);
    // The query holds shell metacharacters. An argument count of 1 and an address that reads back
    // equal show the address reached the launcher as one untouched argument.
    const QUrl page("https://pay.example/setup?a=1;touch%20/tmp/x&b=$(id)");
    QVERIFY(opener.openUrl(page, {}));
    QTRY_VERIFY(QFile::exists(record));
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.value(0), QByteArray("1"));
    QCOMPARE(QUrl::fromEncoded(lines.value(1)), page);

    // A file address is refused: openUrl returns false.
    QVERIFY(!opener.openUrl(QUrl("file:///etc/passwd"), {}));
}

void TestUrlDelivery::browserOpenerReportsALauncherThatGivesUp_data()
{
    QTest::addColumn<QByteArray>("script"); // "" = no such program
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("failure"); // "" = refused at once
    QTest::addRow("no browser found")
        << QByteArray("echo 'no method available' >&2; exit 3") << true
        << "No web browser could show the page (fake-xdg-open ended with status 3).";
    QTest::addRow("launcher missing") << QByteArray() << false << QString();
}

// With an existing launcher that exits 3, openUrl returns true because it started. The failure
// callback then runs exactly once, with a message naming the program's file name and its exit
// status. A missing launcher makes openUrl return false, and its callback is not waited for.
void TestUrlDelivery::browserOpenerReportsALauncherThatGivesUp()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, started);
    QFETCH(QString, failure);
    TempHome home;
    const QString program = home.filePath("fake-xdg-open");
    if (!script.isEmpty()) {
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + script + "\n");
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    SystemBrowserOpener opener(program);
    QStringList failures;
    bool ended = false;
    QCOMPARE(opener.openUrl(QUrl("https://pay.example/setup"),
                 [&](const QString &reason) {
                     failures.append(reason);
                     ended = true;
                 }),
        started);
    if (failure.isEmpty())
        return;
    QTRY_VERIFY(ended);
    QCOMPARE(failures, QStringList {failure});
}

// The installed desktop entry must register the program for the scheme, and Exec must pass the
// address as a single %u argument. Validation runs only where desktop-file-validate is installed;
// otherwise the test is skipped after the text checks.
void TestUrlDelivery::desktopEntryRegistersTheScheme()
{
    const QString entry
        = QStringLiteral(TESSARWIND_SOURCE_DIR "/resources/com.tessarwind.Tessarwind.desktop");
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.contains("\nMimeType=x-scheme-handler/tessarwind;\n"));
    QVERIFY(text.contains("\nExec=tessarwind %u\n"));

    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed");
    QProcess check;
    check.start(validator, {entry});
    QVERIFY(check.waitForFinished(10000));
    QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput().constData());
}

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestUrlDelivery)
#include "tst_urldelivery.moc"
