// The Blocklists tab's view-model: signed out over AppState alone, and
// signed in over the whole program against the backend stand-in.

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "model/StorageService.h"
#include "support/AppFixture.h"
#include "support/Await.h"
#include "support/ViewModelFixture.h"
#include "ui/account/BlocklistsViewModel.h"
#include "ui/main/KeyedRowsModel.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <memory>

namespace {

// One row's values by role name.
QVariantMap rowAt(const KeyedRowsModel &model, int row)
{
    // Reads each role the model declares through get() by name, so the map holds every column of
    // the row.
    QVariantMap values;
    const QHash<int, QByteArray> roles = model.roleNames();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it)
        values.insert(QString::fromLatin1(it.value()), model.get(row, QString::fromLatin1(it.value())));
    return values;
}

QList<QVariantMap> rowsOf(const KeyedRowsModel &model)
{
    QList<QVariantMap> rows;
    for (int i = 0; i < model.count(); ++i)
        rows.append(rowAt(model, i));
    return rows;
}

// Values go through toString(), so boolean roles become "true" or "false"; sidebarOrder counts the
// "true" ones.
QStringList column(const KeyedRowsModel &model, const QString &role)
{
    QStringList values;
    for (int i = 0; i < model.count(); ++i)
        values.append(model.get(i, role).toString());
    return values;
}

// Returns an empty map when no row has the name, so a later value() lookup on it gives false or
// zero.
QVariantMap rowNamed(const KeyedRowsModel &model, const QString &name)
{
    for (const QVariantMap &row : rowsOf(model)) {
        if (row.value(QStringLiteral("name")).toString() == name)
            return row;
    }
    return {};
}

} // namespace

class TestBlocklistsView : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void startsWithTheBuiltInListsAndNoSelection();
    void sidebarOrder_data();
    void sidebarOrder();
    void createList_data();
    void createList();
    void createFormKeepsItsTextUntilCancelled();
    void sitesAreAddedAsTypedButLowerCased_data();
    void sitesAreAddedAsTypedButLowerCased();
    void anEntryThatNamesNoSiteIsPointedOut_data();
    void anEntryThatNamesNoSiteIsPointedOut();
    void builtInListTakesSitesButCannotBeDeleted();
    void removingTheLastSiteKeepsTheList();
    void signOutKeepsTheSelectedName();
    void editsReachTheBackend();
    void upperCaseEntryFromTheBackendCanBeRemoved();

private:
    // Signed out: the screen's and AppState's own rules, no backend behind them.
    BlocklistsViewModel &openAlone();
    // The screen over whichever state the test built.
    BlocklistsViewModel &open();
    // Prefers the lone fixture when one exists; one of the two fixtures must have been built
    // first.
    AppState &state() const { return m_local ? m_local->state() : m_fixture->app().appState(); }
    StorageService &storage() const { return m_local ? m_local->storage() : m_fixture->app().storage(); }

    std::unique_ptr<ViewModelFixture> m_local;
    std::unique_ptr<AppFixture> m_fixture;
    std::unique_ptr<BlocklistsViewModel> m_view;
    // The two testers check each model's signals and rows against the item-model rules as it
    // changes, and report failures through QtTest.
    std::unique_ptr<QAbstractItemModelTester> m_listsTester;
    std::unique_ptr<QAbstractItemModelTester> m_sitesTester;
};

// The testers watch models owned by the view, and the view was built over a fixture's state, so
// they are torn down in that order.
void TestBlocklistsView::cleanup()
{
    m_sitesTester.reset();
    m_listsTester.reset();
    m_view.reset();
    m_local.reset();
    m_fixture.reset();
}

BlocklistsViewModel &TestBlocklistsView::openAlone()
{
    m_local = std::make_unique<ViewModelFixture>();
    return open();
}

// Works for either fixture: state() picks whichever one the test built.
BlocklistsViewModel &TestBlocklistsView::open()
{
    m_view = std::make_unique<BlocklistsViewModel>(state());
    m_listsTester = std::make_unique<QAbstractItemModelTester>(
        m_view->lists(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    m_sitesTester = std::make_unique<QAbstractItemModelTester>(
        m_view->sites(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    return *m_view;
}

void TestBlocklistsView::startsWithTheBuiltInListsAndNoSelection()
{
    BlocklistsViewModel &view = openAlone();
    QCOMPARE(
        column(*view.lists(), "name"), (QStringList {"Entertainment", "Games", "Shopping", "Social Media"}));
    for (const QVariantMap &row : rowsOf(*view.lists())) {
        QVERIFY(row.value("isBuiltIn").toBool());
        QVERIFY(!row.value("isSelected").toBool());
        QCOMPARE(
            row.value("siteCount").toInt(), state().blocklists().value(row.value("name").toString()).size());
        // Only the last row in the sidebar is marked as last.
        QCOMPARE(row.value("isLast").toBool(), row.value("name") == "Social Media");
    }
    QVERIFY(!view.hasSelection());
    QVERIFY(!view.isAuthenticated());
    QCOMPARE(view.sites()->count(), 0);
}

void TestBlocklistsView::sidebarOrder_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QStringList>("order");
    const QStringList builtIn {"Entertainment", "Games", "Shopping", "Social Media"};
    // By code point 'Z' (0x5A) comes before 'a' (0x61), so "Zoo" sorts before "apps" and both sort
    // after the built-in names.
    QTest::addRow("lower case after every upper case") << QStringList {
        "apps", "Zoo"} << QStringList {"Entertainment", "Games", "Shopping", "Social Media", "Zoo", "apps"};
    // "games" differs from "Games" only in case, so it is a list of its own, sorted after "Social
    // Media" because 'g' (0x67) is above 'S' (0x53).
    QTest::addRow("same name in another case") << QStringList {"games"} << builtIn + QStringList {"games"};
    // "é" written as e + combining accent sorts as the composed U+00E9,
    // after every ASCII letter.
    QTest::addRow("composed form decides") << QStringList {QStringLiteral("e\u0301cole"), "zen"}
                                           << builtIn + QStringList {"zen", QStringLiteral("e\u0301cole")};
    // By code point U+FF21 comes before U+1F600, though UTF-16 units say
    // otherwise.
    QTest::addRow("beyond the basic plane")
        << QStringList {QStringLiteral("\U0001F600 fun"), QStringLiteral("\uFF21 wide")}
        << builtIn + QStringList {QStringLiteral("\uFF21 wide"), QStringLiteral("\U0001F600 fun")};
}

void TestBlocklistsView::sidebarOrder()
{
    QFETCH(QStringList, extra);
    QFETCH(QStringList, order);
    BlocklistsViewModel &view = openAlone();
    for (const QString &name : extra)
        QVERIFY(state().createBlocklist(name, {}));
    QCOMPARE(column(*view.lists(), "name"), order);
    // Exactly one row is marked last, and it is the row that sorts last.
    QCOMPARE(column(*view.lists(), "isLast").count("true"), 1);
    QVERIFY(rowNamed(*view.lists(), order.constLast()).value("isLast").toBool());
}

void TestBlocklistsView::createList_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("created");
    QTest::addRow("plain") << "Work" << true;
    QTest::addRow("empty") << "" << false;
    // A tab, a no-break space and an ideographic space all count as blank, so the name is empty.
    QTest::addRow("spaces and tabs") << QStringLiteral(" \t\u00A0\u3000 ") << false;
    // A line break alone is not taken as blank, so the list is created.
    QTest::addRow("a line break is not blank") << "\n" << true;
    // The name is stored untrimmed, spaces and all.
    QTest::addRow("surrounding blanks are kept") << " Work " << true;
    QTest::addRow("duplicate of a built-in list") << "Games" << false;
    // Names are compared case by case, so only the exact "Games" is a duplicate.
    QTest::addRow("built-in name in another case") << "games" << true;
}

void TestBlocklistsView::createList()
{
    QFETCH(QString, typed);
    QFETCH(bool, created);
    BlocklistsViewModel &view = openAlone();
    // A snapshot to show that a rejected name leaves the lists as they were.
    const Blocklists before = state().blocklists();

    view.toggleCreateForm();
    view.setNewListName(typed);
    view.createList();

    if (!created) {
        // A rejected name leaves the form open with the text as typed and selects nothing.
        QCOMPARE(state().blocklists(), before);
        QVERIFY(view.showingCreateForm());
        QCOMPARE(view.newListName(), typed);
        QVERIFY(!view.hasSelection());
        return;
    }
    QVERIFY(state().blocklists().contains(typed));
    QCOMPARE(state().blocklists().size(), before.size() + 1);
    // A new list becomes the selection; the form closes and its field is cleared.
    QCOMPARE(view.selectedList(), typed);
    QVERIFY(!view.showingCreateForm());
    QCOMPARE(view.newListName(), QString());
    const QVariantMap row = rowNamed(*view.lists(), typed);
    QCOMPARE(row.value("siteCount").toInt(), 0);
    QVERIFY(row.value("isSelected").toBool());
    QVERIFY(!row.value("isBuiltIn").toBool());
    QVERIFY(view.canDeleteSelection());
    // Saved on the device too.
    QVERIFY(storage().loadBlocklists().value_or(Blocklists()).contains(typed));
}

void TestBlocklistsView::createFormKeepsItsTextUntilCancelled()
{
    BlocklistsViewModel &view = openAlone();
    view.toggleCreateForm();
    view.setNewListName("Half typed");
    // Toggling the form shut only hides it; the typed text stays until cancelCreate.
    view.toggleCreateForm();
    QVERIFY(!view.showingCreateForm());
    view.toggleCreateForm();
    QCOMPARE(view.newListName(), QStringLiteral("Half typed"));
    view.cancelCreate();
    QVERIFY(!view.showingCreateForm());
    QCOMPARE(view.newListName(), QString());
}

void TestBlocklistsView::sitesAreAddedAsTypedButLowerCased_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QStringList>("stored");
    QTest::addRow("upper case") << QStringList {"Reddit.COM"} << QStringList {"reddit.com"};
    // Sites are compared after lower-casing, so the second entry is a duplicate and only the first
    // stays.
    QTest::addRow("same site again in another case")
        << QStringList {"news.site", "NEWS.site"} << QStringList {"news.site"};
    QTest::addRow("full address kept")
        << QStringList {"HTTPS://Www.Example.com/Path"} << QStringList {"https://www.example.com/path"};
    // Blanks are not trimmed and are added as a site.
    QTest::addRow("blanks are not empty") << QStringList {"   "} << QStringList {"   "};
    QTest::addRow("empty adds nothing") << QStringList {""} << QStringList {};
    QTest::addRow("insertion order") << QStringList {"b.com", "a.com"} << QStringList {"b.com", "a.com"};
}

void TestBlocklistsView::sitesAreAddedAsTypedButLowerCased()
{
    QFETCH(QStringList, typed);
    QFETCH(QStringList, stored);
    BlocklistsViewModel &view = openAlone();
    view.setNewListName("Work");
    // The form need not be shown for createList; the new list "Work" becomes the selection that
    // addNewSite adds to.
    view.createList();
    for (const QString &site : typed) {
        view.setNewDomain(site);
        view.addNewSite();
        // The field is cleared after each add, whether or not a site was added.
        QCOMPARE(view.newDomain(), QString());
    }
    QCOMPARE(state().blocklists().value("Work"), stored);
    QCOMPARE(column(*view.sites(), "site"), stored);
    QCOMPARE(rowNamed(*view.lists(), "Work").value("siteCount").toInt(), stored.size());
}

void TestBlocklistsView::anEntryThatNamesNoSiteIsPointedOut_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("pointedOut");
    QTest::addRow("a domain") << "Example.com" << false;
    QTest::addRow("a web address") << "https://www.Example.COM/path" << false;
    QTest::addRow("a web address without a scheme") << "example.com/news" << false;
    QTest::addRow("an international name") << QStringLiteral("bücher.de") << false;
    QTest::addRow("an IP address") << "192.168.0.1" << false;
    QTest::addRow("a name with an underscore") << "my_host.example.com" << false;
    QTest::addRow("words") << "not a domain!!" << true;
    QTest::addRow("blanks") << "   " << true;
    QTest::addRow("a wildcard") << "*.example.com" << true;
    QTest::addRow("an empty label") << "example..com" << true;
    // A scheme with nothing after it names no site.
    QTest::addRow("a scheme alone") << "https://" << true;
}

// An entry that can match no site is kept as typed, and its row says that
// it blocks nothing.
void TestBlocklistsView::anEntryThatNamesNoSiteIsPointedOut()
{
    QFETCH(QString, typed);
    QFETCH(bool, pointedOut);
    BlocklistsViewModel &view = openAlone();
    view.setNewListName("Work");
    view.createList();
    // A valid first entry, so the note column shows an empty note beside the entry under test.
    view.setNewDomain("b.org");
    view.addNewSite();
    view.setNewDomain(typed);
    view.addNewSite();

    // The entry is kept as typed, only lower-cased, whether or not it names a site.
    QCOMPARE(column(*view.sites(), "site"), (QStringList {"b.org", typed.toLower()}));
    QCOMPARE(column(*view.sites(), "note"),
        (QStringList {"", pointedOut ? QStringLiteral("Not a site: blocks nothing") : QString()}));
}

void TestBlocklistsView::builtInListTakesSitesButCannotBeDeleted()
{
    BlocklistsViewModel &view = openAlone();
    // The list's size before one site is added and another removed, which should leave it
    // unchanged.
    const qsizetype count = state().blocklists().value("Games").size();
    view.selectList("Games");
    QVERIFY(rowNamed(*view.lists(), "Games").value("isSelected").toBool());
    QVERIFY(!view.canDeleteSelection());

    view.setNewDomain("lichess.org");
    view.addNewSite();
    QCOMPARE(view.sites()->get(view.sites()->count() - 1, "site").toString(), QStringLiteral("lichess.org"));
    // Removing the site must leave the count at count + 1 - 1, which shows roblox.com was in the
    // list.
    view.removeSite("roblox.com");
    QVERIFY(!state().blocklists().value("Games").contains("roblox.com"));
    QCOMPARE(rowNamed(*view.lists(), "Games").value("siteCount").toInt(), count);

    // Even asked directly, a built-in list stays.
    view.deleteList();
    QVERIFY(state().blocklists().contains("Games"));
    // Even a refused delete clears the selection.
    QVERIFY(!view.hasSelection());
}

void TestBlocklistsView::removingTheLastSiteKeepsTheList()
{
    BlocklistsViewModel &view = openAlone();
    view.setNewListName("Work");
    view.createList();
    view.setNewDomain("mail.example");
    view.addNewSite();
    view.removeSite("mail.example");
    QVERIFY(state().blocklists().contains("Work"));
    QCOMPARE(view.sites()->count(), 0);
    QCOMPARE(rowNamed(*view.lists(), "Work").value("siteCount").toInt(), 0);

    // Deletes the selected list, which is "Work" since createList selected it; the list goes from
    // storage too.
    view.deleteList();
    QVERIFY(!state().blocklists().contains("Work"));
    QVERIFY(!view.hasSelection());
    QCOMPARE(
        column(*view.lists(), "name"), (QStringList {"Entertainment", "Games", "Shopping", "Social Media"}));
    QVERIFY(!storage().loadBlocklists().value_or(Blocklists()).contains("Work"));
}

void TestBlocklistsView::signOutKeepsTheSelectedName()
{
    BlocklistsViewModel &view = openAlone();
    view.setNewListName("Work");
    view.createList();
    view.setNewDomain("mail.example");
    view.addNewSite();

    // Signing out drops the lists the user made from the state, but the view keeps the selected
    // name.
    state().authentication().resetAfterSignOut();
    QVERIFY(!state().blocklists().contains("Work"));
    QCOMPARE(view.selectedList(), QStringLiteral("Work"));
    // The name is not a built-in one, so it can still be deleted.
    QVERIFY(view.canDeleteSelection());
    QCOMPARE(view.sites()->count(), 0);

    // Adding a site brings the list back.
    view.setNewDomain("chat.example");
    // Adding a site to the kept name creates the list anew with only that site.
    view.addNewSite();
    QCOMPARE(state().blocklists().value("Work"), QStringList {"chat.example"});
    QVERIFY(rowNamed(*view.lists(), "Work").value("isSelected").toBool());
}

void TestBlocklistsView::editsReachTheBackend()
{
    m_fixture = std::make_unique<AppFixture>();
    QVERIFY(m_fixture->startBackend());
    m_fixture->startApp();
    const QString userId = m_fixture->signIn();
    QVERIFY(!userId.isEmpty());
    BlocklistsViewModel &view = open();
    // The view learns of the sign-in through the event loop, so it is waited for.
    QTRY_VERIFY(view.isAuthenticated());

    const auto backendSites = [this]() -> std::optional<QStringList> {
        for (const QJsonValue &row :
            m_fixture->standin().service("GET", "rows/blocklists").json().toArray()) {
            if (row["name"].toString() == QLatin1String("Work")) {
                QStringList sites;
                for (const QJsonValue &site : row["sites"].toArray())
                    sites.append(site.toString());
                return sites;
            }
        }
        return std::nullopt;
    };

    view.setNewListName("Work");
    view.createList();
    // An empty list reaches the backend as a row with no sites.
    QTRY_COMPARE(backendSites(), std::optional<QStringList>(QStringList {}));
    view.setNewDomain("Mail.Example");
    view.addNewSite();
    // The site goes up lower-cased, as stored.
    QTRY_COMPARE(backendSites(), std::optional<QStringList>(QStringList {"mail.example"}));
    view.removeSite("mail.example");
    QTRY_COMPARE(backendSites(), std::optional<QStringList>(QStringList {}));
    view.deleteList();
    // Deleting the list removes its row from the backend.
    QTRY_COMPARE(backendSites(), std::optional<QStringList>());
}

void TestBlocklistsView::upperCaseEntryFromTheBackendCanBeRemoved()
{
    m_fixture = std::make_unique<AppFixture>();
    QVERIFY(m_fixture->startBackend());
    m_fixture->startApp();
    const QString userId = m_fixture->signIn();
    QVERIFY(!userId.isEmpty());
    // Written by another client, in upper case; the next synchronisation
    // brings it in as it is.
    m_fixture->standin().service("POST", "rows/blocklists",
        QJsonObject {{"user_id", userId}, {"name", "Work"}, {"sites", QJsonArray {"Example.COM", "b.org"}}});
    // Its upserts of every list must be over before the edit's own.
    awaitValue(state().blocklistSync().syncWithBackend());
    // Entries from the backend are kept in their own case, not lower-cased.
    QCOMPARE(state().blocklists().value("Work"), (QStringList {"Example.COM", "b.org"}));

    BlocklistsViewModel &view = open();
    view.selectList("Work");
    QCOMPARE(column(*view.sites(), "site"), (QStringList {"Example.COM", "b.org"}));
    // The removal matches the stored entry exactly, upper-case letters included.
    view.removeSite("Example.COM");
    QCOMPARE(state().blocklists().value("Work"), QStringList {"b.org"});
    QCOMPARE(column(*view.sites(), "site"), QStringList {"b.org"});
    // The lambda is called afresh on each try and stays false while the row is missing.
    QTRY_VERIFY([this] {
        for (const QJsonValue &row :
            m_fixture->standin().service("GET", "rows/blocklists").json().toArray()) {
            if (row["name"].toString() == QLatin1String("Work"))
                return row["sites"].toArray() == QJsonArray {"b.org"};
        }
        return false;
    }());
}

QTEST_MAIN(TestBlocklistsView)
#include "tst_blocklistsview.moc"
