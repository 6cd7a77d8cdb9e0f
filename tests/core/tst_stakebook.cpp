/*
 * Checks that StakeBook keeps the stored stakes unchanged when its first read of them fails, for
 * each of four kinds of change. init builds a fresh object graph per row: UserDefaults under a
 * temporary home, StorageService over it, a SupabaseService, then AccountProfile and StakeBook.
 * Each of these holds references to the ones built before it. cleanup releases them in reverse
 * order and then resets the process-wide test defaults and clock. A reading hook on UserDefaults
 * makes the first read fail and every later one succeed.
 */
#include "app/AccountProfile.h"
#include "app/StakeBook.h"
#include "model/StorageService.h"
#include "platform/AuthSessionStore.h"
#include "platform/BackendSettings.h"
#include "platform/Clock.h"
#include "platform/PendingWork.h"
#include "platform/UserDefaults.h"
#include "services/SupabaseService.h"
#include "support/TempHome.h"
#include "support/TestDefaults.h"

#include <QTest>

#include <atomic>
#include <memory>

namespace {

// One fixed instant serves as the clock's now and as each stake's creation time, so stored and
// reloaded stakes compare equal field by field.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2025-03-09T07:00:00Z"), Qt::ISODate);

// Stakes differ only by id: each belongs to the local user and holds 500 cents.
Stake storedStake(const QString &id)
{
    Stake s;
    s.id = id;
    s.userId = AccountProfile::kLocalUser;
    s.amountCents = 500;
    s.createdAt = kNow;
    return s;
}

// A backend no test reaches: the book's edits here send nothing.
BackendSettings unreachable()
{
    BackendSettings settings;
    settings.projectUrl = QUrl(QStringLiteral("http://127.0.0.1:9"));
    settings.publishableKey = QString::fromLatin1(BackendSettings::kDefaultPublishableKey);
    return settings;
}

} // namespace

// The collaborators are held by unique_ptr so that init can build a fresh set for every data row
// and cleanup can drop them in a chosen order.
class TestStakeBook : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void aFailedReadOfTheStakesChangesNone_data();
    void aFailedReadOfTheStakesChangesNone();

private:
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<StorageService> m_storage;
    std::unique_ptr<SupabaseService> m_backend;
    std::unique_ptr<AccountProfile> m_account;
    std::unique_ptr<PendingWork> m_work;
    std::unique_ptr<StakeBook> m_book;
};

// The order of construction follows the references: each object is built from those created on the
// lines above it.
void TestStakeBook::init()
{
    m_home = std::make_unique<TempHome>();
    Clock::setNow(kNow);
    m_defaults = std::make_unique<UserDefaults>(UserDefaults::standardFilePath());
    m_storage = std::make_unique<StorageService>(*m_defaults);
    m_backend = std::make_unique<SupabaseService>(unreachable(), std::make_unique<MemoryAuthSessionStore>());
    m_account = std::make_unique<AccountProfile>(*m_storage, *m_backend);
    m_work = std::make_unique<PendingWork>();
    m_book = std::make_unique<StakeBook>(*m_storage, *m_backend, *m_account, *m_work);
}

void TestStakeBook::cleanup()
{
    // Released in reverse order of construction, so no object outlives one it holds a reference
    // to; the temporary home goes last, after the defaults that used it.
    m_book.reset();
    m_work.reset();
    m_account.reset();
    m_backend.reset();
    m_storage.reset();
    m_defaults.reset();
    TestDefaults::reset();
    Clock::reset();
    m_home.reset();
}

void TestStakeBook::aFailedReadOfTheStakesChangesNone_data()
{
    QTest::addColumn<QString>("change");
    // The row name and the fetched value are the same text, and the test body dispatches on that
    // text.
    for (const char *change : {"an amount edited", "a stake settled", "a stake added", "a sync merged"})
        QTest::newRow(change) << change;
}

// The book reads the stored stakes, changes them and saves them back: a read
// that failed (once: the store answers again at the save) is never taken for
// an empty list, which the save would store in place of every stake.
void TestStakeBook::aFailedReadOfTheStakesChangesNone()
{
    QFETCH(QString, change);
    const QList<Stake> stakes {storedStake("S1"), storedStake("S2")};
    // The two stakes are saved before any hook is set, so this save reads and writes normally.
    QVERIFY(m_storage->saveStakes(stakes));

    std::atomic<int> reads {0};
    UserDefaults::TestHooks hooks;
    // The hook's first call sees reads at 0 and yields false, and every later call yields true.
    // Only the book's opening read fails; the read at its save answers again.
    hooks.reading = [&reads] { return reads++ > 0; };
    m_defaults->setTestHooks(hooks);
    if (change == "an amount edited")
        m_book->updateStakeAmount("S1", 700, std::nullopt);
    else if (change == "a stake settled")
        m_book->markSettled("S2", StakeStatus::Returned);
    else if (change == "a stake added")
        m_book->addStake(storedStake("S3"));
    else
        m_book->mergeActiveStakes(
            {storedStake("S3")}, [](const QString &) { return false; }, [](const QString &) { return true; },
            [](const Stake &) {});
    // The hooks are cleared before the final load so that the comparison reads the store without
    // interference.
    m_defaults->setTestHooks({});

    // Proves the hook was reached, so an edit that never read the store cannot pass this test.
    QVERIFY(reads > 0);
    // The store must still hold exactly S1 and S2 with their amounts and statuses, neither emptied
    // nor holding S3.
    QCOMPARE(m_storage->loadStakes(), std::optional(stakes));
}

QTEST_GUILESS_MAIN(TestStakeBook)
#include "tst_stakebook.moc"
