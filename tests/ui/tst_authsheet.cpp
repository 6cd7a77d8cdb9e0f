// The e-mail sheet's two pages: their own rules (empty fields, the password
// checklist, the form's validity, the links between the pages) over AppState
// alone, and sign-in with a password or Google (through the stand-in's
// consent page and a scripted browser) and sign-up over the whole program and
// the backend stand-in.

#include "app/AppState.h"
#include "app/TessarwindApp.h"
#include "support/AppFixture.h"
#include "support/ScriptedBrowser.h"
#include "support/ViewModelFixture.h"
#include "ui/account/LoginViewModel.h"
#include "ui/account/SignupViewModel.h"
#include "ui/main/MainContentModel.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <memory>

namespace {

const QString kEmail = QStringLiteral("reader@example.com");
const QString kPassword = QStringLiteral("Correct-horse-1");

} // namespace

class TestAuthSheet : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void loginNeedsBothFields_data();
    void loginNeedsBothFields();
    void loginWithAWrongPasswordShowsTheBackendsMessage();
    void loginWithTheRightPasswordClosesTheSheet();
    void googleSignInThroughTheConsentPage_data();
    void googleSignInThroughTheConsentPage();
    void googleSignInClosesTheSheetAfterThePageWasReplaced();
    void linksSwitchPages();

    void passwordRules_data();
    void passwordRules();
    void formValidity_data();
    void formValidity();
    void signUpSignsInWhenTheBackendConfirmsAtOnce();
    void signUpWaitingForConfirmationDoesNotSignIn();
    void signUpFailureShowsTheBackendsMessage();

private:
    void start(const QStringList &standinOptions = {});
    // The pages' own rules: AppState alone, no backend behind it.
    void startAlone();
    void openSheet();
    // Needs start() or startAlone() to have run first; it prefers the state of the lone fixture
    // when that exists.
    AppState &state() const { return m_local ? m_local->state() : m_fixture->app().appState(); }
    int accountsNamed(const QString &email) const;

    std::unique_ptr<AppFixture> m_fixture;
    // Set by startAlone(); when both are null, state() cannot be called.
    std::unique_ptr<ViewModelFixture> m_local;
    // The main window's content, which holds the sheet's two flags.
    std::unique_ptr<MainContentModel> m_sheet;
};

// The sheet is built over the state of whichever fixture exists, so it goes before the fixtures
// that hold that state.
void TestAuthSheet::cleanup()
{
    m_sheet.reset();
    m_local.reset();
    m_fixture.reset();
}

void TestAuthSheet::start(const QStringList &standinOptions)
{
    // A fresh program each test: nothing signed in, no sheet or page left from the previous one.
    m_fixture = std::make_unique<AppFixture>();
    QVERIFY(m_fixture->startBackend(standinOptions));
    m_fixture->startApp();
    // Registers the account the sign-in tests use; the sign-up failure test relies on kEmail
    // already being taken here.
    m_fixture->standin().service("POST", "users", QJsonObject {{"email", kEmail}, {"password", kPassword}});
    openSheet();
}

void TestAuthSheet::startAlone()
{
    m_local = std::make_unique<ViewModelFixture>();
    openSheet();
}

void TestAuthSheet::openSheet()
{
    m_sheet = std::make_unique<MainContentModel>(state());
    // The sheet opens as if the user had asked for it, so each test can check whether it closes.
    m_sheet->setShowingAuth(true);
}

int TestAuthSheet::accountsNamed(const QString &email) const
{
    int count = 0;
    const QJsonArray log = m_fixture->standin().service("GET", "requests").json()["requests"].toArray();
    for (const QJsonValue &entry : log)
        count += entry["path"].toString() == QLatin1String("/auth/v1/signup") && entry["status"].toInt() < 300
            && entry["body"].toObject()["email"].toString() == email;
    return count;
}

void TestAuthSheet::loginNeedsBothFields_data()
{
    // Every row leaves at least one of the two fields empty.
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addRow("both empty") << ""
                                << "";
    QTest::addRow("no password") << kEmail << "";
    QTest::addRow("no e-mail") << "" << kPassword;
}

void TestAuthSheet::loginNeedsBothFields()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    startAlone();
    LoginViewModel page(state());
    page.setSheet(m_sheet.get());
    page.setEmail(email);
    page.setPassword(password);
    // The empty field is caught on the page itself: the message is set and loading is never
    // raised.
    page.login();
    QCOMPARE(page.errorMessage(), QStringLiteral("Please enter your email and password."));
    QVERIFY(!page.isLoading());
    // No sign-in went out: a request sent is there until its answer is in.
    QCOMPARE(m_local->openBackendRequests(), 0);
    QVERIFY(!state().isAuthenticated());
    QVERIFY(m_sheet->showingAuth());
}

void TestAuthSheet::loginWithAWrongPasswordShowsTheBackendsMessage()
{
    start();
    LoginViewModel page(state());
    page.setSheet(m_sheet.get());
    // A first, local failure puts a banner up, so the checks below show that a real attempt clears
    // it.
    page.login(); // the empty-field message first
    QVERIFY(page.hasError());

    page.setEmail(kEmail);
    page.setPassword("wrong-password");
    page.login();
    // The banner goes and the work shows at once.
    QVERIFY(!page.hasError());
    QVERIFY(page.isLoading());
    QTRY_VERIFY(!page.isLoading());
    QCOMPARE(page.errorMessage(), QStringLiteral("Invalid login credentials"));
    // The typed values stay after a failure so the user can correct them.
    QCOMPARE(page.email(), kEmail);
    QCOMPARE(page.password(), QStringLiteral("wrong-password"));
    QVERIFY(m_sheet->showingAuth());
    QVERIFY(!state().isAuthenticated());

    // Blanks are an e-mail like any other text, sent as they are.
    page.setEmail("   ");
    // Only an empty e-mail is caught on the page; three spaces reach the backend, which rejects
    // them.
    page.login();
    QVERIFY(page.isLoading());
    QTRY_VERIFY(!page.isLoading());
    QVERIFY(page.hasError());
    QVERIFY(m_sheet->showingAuth());
}

void TestAuthSheet::loginWithTheRightPasswordClosesTheSheet()
{
    start();
    LoginViewModel page(state());
    page.setSheet(m_sheet.get());
    page.setEmail(kEmail);
    page.setPassword(kPassword);
    page.login();
    QTRY_VERIFY(!m_sheet->showingAuth());
    QVERIFY(state().isAuthenticated());
    QVERIFY(!page.isLoading());
    QVERIFY(!page.hasError());
    // After a sign-in the sheet's page flag is on the login page.
    QVERIFY(m_sheet->showLogin());
}

void TestAuthSheet::googleSignInThroughTheConsentPage_data()
{
    // link names what the scripted browser follows on the consent page; signedIn is whether the
    // program should end up signed in.
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("signedIn");
    QTest::addRow("continue") << "continue" << true;
    QTest::addRow("cancel") << "cancel" << false;
}

void TestAuthSheet::googleSignInThroughTheConsentPage()
{
    QFETCH(QString, link);
    QFETCH(bool, signedIn);
    start();
    // The browser takes the place of the program's URL opener, so signInWithGoogle opens it and it
    // hands the redirect back through the program's URL router.
    ScriptedBrowser browser(m_fixture->app().urlRouter(), link);
    m_fixture->app().setUrlOpener(&browser);
    LoginViewModel page(state());
    page.setSheet(m_sheet.get());

    page.signInWithGoogle();
    QVERIFY(page.isLoading());
    QTRY_VERIFY(!page.isLoading());
    // In both rows exactly one page is opened, the script runs without failure and the browser is
    // sent back to the program's own scheme; only the sign-in state differs.
    QCOMPARE(browser.opened.size(), 1);
    QVERIFY2(browser.failure.isEmpty(), qPrintable(browser.failure));
    QCOMPARE(browser.redirectedTo.scheme(), QStringLiteral("tessarwind"));
    QCOMPARE(state().isAuthenticated(), signedIn);
    QCOMPARE(m_sheet->showingAuth(), !signedIn);
    // Google's outcome never shows in the banner.
    QVERIFY(!page.hasError());
    // Unset before the browser goes out of scope, so the program is not left pointing at it.
    m_fixture->app().setUrlOpener(nullptr);
}

void TestAuthSheet::googleSignInClosesTheSheetAfterThePageWasReplaced()
{
    start();
    ScriptedBrowser browser(m_fixture->app().urlRouter());
    m_fixture->app().setUrlOpener(&browser);
    auto login = std::make_unique<LoginViewModel>(state());
    login->setSheet(m_sheet.get());
    login->signInWithGoogle();
    // The user follows "Sign up" meanwhile: the sign-in page is replaced.
    login->showSignUp();
    QVERIFY(!m_sheet->showLogin());
    login.reset();
    SignupViewModel signup(state());
    signup.setSheet(m_sheet.get());
    // The new page does not take over the old page's loading state.
    QVERIFY(!signup.isLoading());

    // The sign-in still completes and closes the sheet with the page that started it already
    // destroyed.
    QTRY_VERIFY(state().isAuthenticated());
    QTRY_VERIFY(!m_sheet->showingAuth());
    m_fixture->app().setUrlOpener(nullptr);
}

void TestAuthSheet::linksSwitchPages()
{
    startAlone();
    LoginViewModel login(state());
    login.setSheet(m_sheet.get());
    // Both pages switch the same flag on the shared sheet, and neither closes it.
    login.showSignUp();
    QVERIFY(!m_sheet->showLogin());
    QVERIFY(m_sheet->showingAuth());
    SignupViewModel signup(state());
    signup.setSheet(m_sheet.get());
    signup.showSignIn();
    QVERIFY(m_sheet->showLogin());
    QVERIFY(m_sheet->showingAuth());
}

void TestAuthSheet::passwordRules_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QList<bool>>("rules"); // length, upper, lower, number
    QTest::addRow("empty") << "" << QList<bool> {false, false, false, false};
    QTest::addRow("no capital") << "abcdefg1" << QList<bool> {true, false, true, true};
    // Seven characters fail the length rule and the eight of "Abcdefg1" pass it.
    QTest::addRow("seven characters") << "Abcdef1" << QList<bool> {false, true, true, true};
    QTest::addRow("all four") << "Abcdefg1" << QList<bool> {true, true, true, true};
    // É, b, c, d, e, f, g, 1 are eight characters, so only the upper-case rule fails.
    QTest::addRow("accented capital is not upper case")
        << QStringLiteral("\u00C9bcdefg1") << QList<bool> {true, false, true, true};
    QTest::addRow("another script's digit is not a number")
        << QStringLiteral("Abcdefg\u0661") << QList<bool> {true, true, true, false};
    // 3 letters, a digit and three emoji: 7 characters, 10 UTF-16 units.
    QTest::addRow("an emoji is one character")
        << QStringLiteral("Ab1c\U0001F600\U0001F600\U0001F600") << QList<bool> {false, true, true, true};
    // The two regional indicator symbols are four UTF-16 units but one character: 7 + 1 = 8 passes
    // the length rule.
    QTest::addRow("a flag is one character")
        << QStringLiteral("Abcdef1\U0001F1E9\U0001F1EA") << QList<bool> {true, true, true, true};
    // e + combining accent is one character: seven in all.
    QTest::addRow("combining accent counts once")
        << QStringLiteral("Abcde\u0301f1") << QList<bool> {false, true, true, true};
}

void TestAuthSheet::passwordRules()
{
    QFETCH(QString, password);
    QFETCH(QList<bool>, rules);
    startAlone();
    SignupViewModel page(state());
    page.setPassword(password);
    QCOMPARE(
        (QList<bool> {page.hasMinimumLength(), page.hasUppercase(), page.hasLowercase(), page.hasNumber()}),
        rules);
    // The password is valid exactly when all four rules hold.
    QCOMPARE(page.isPasswordValid(), !rules.contains(false));
}

void TestAuthSheet::formValidity_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirm");
    // matchOutline is the value of passwordsMatch for each row.
    QTest::addColumn<bool>("matchOutline");
    QTest::addColumn<bool>("valid");
    QTest::addRow("empty form") << ""
                                << ""
                                << "" << true << false;
    // An empty confirmation counts as matching for the outline, yet leaves the form invalid.
    QTest::addRow("empty confirmation") << kEmail << kPassword << "" << true << false;
    // Only a typed confirmation that differs turns the outline off.
    QTest::addRow("different confirmation") << kEmail << kPassword << "Correct-horse-2" << false << false;
    QTest::addRow("all good") << kEmail << kPassword << kPassword << true << true;
    QTest::addRow("no e-mail") << "" << kPassword << kPassword << true << false;
    // The page does not trim the e-mail, so three spaces count as filled in.
    QTest::addRow("blank e-mail is not empty") << "   " << kPassword << kPassword << true << true;
    // "password" has eight characters but no capital or digit.
    QTest::addRow("weak password typed twice") << kEmail << "password"
                                               << "password" << true << false;
    // ä written as one code point and as a plus a combining mark compare equal for the match.
    QTest::addRow("composed and decomposed accents are equal")
        << kEmail << QStringLiteral("P\u00E4ssword1") << QStringLiteral("Pa\u0308ssword1") << true << true;
}

void TestAuthSheet::formValidity()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, confirm);
    QFETCH(bool, matchOutline);
    QFETCH(bool, valid);
    startAlone();
    SignupViewModel page(state());
    page.setEmail(email);
    page.setPassword(password);
    page.setConfirmPassword(confirm);
    QCOMPARE(page.passwordsMatch(), matchOutline);
    QCOMPARE(page.isFormValid(), valid);

    // An invalid form starts nothing; a valid one sends the sign-up.
    page.createAccount();
    // Loading is raised only when the form is valid; the lone fixture counts the sign-up as an
    // open request until an answer comes, and here none does.
    QCOMPARE(page.isLoading(), valid);
    QCOMPARE(m_local->openBackendRequests(), valid ? 1 : 0);
}

void TestAuthSheet::signUpSignsInWhenTheBackendConfirmsAtOnce()
{
    start();
    SignupViewModel page(state());
    page.setSheet(m_sheet.get());
    // The sheet is put on the sign-up page, as when the user followed the link.
    m_sheet->setShowLogin(false);
    page.setEmail("new.user@example.com");
    page.setPassword(kPassword);
    page.setConfirmPassword(kPassword);
    page.createAccount();
    QVERIFY(page.isLoading());
    QTRY_VERIFY(!m_sheet->showingAuth());
    QVERIFY(state().isAuthenticated());
    // The backend signs the user in at once, so no success banner is shown.
    QVERIFY(!page.hasSuccess());
    QVERIFY(!page.hasError());
    QVERIFY(!page.isLoading());
    // The current user arrives after the signed-in flag, so it is waited for on its own.
    QTRY_VERIFY(state().currentUser().has_value());
}

void TestAuthSheet::signUpWaitingForConfirmationDoesNotSignIn()
{
    start({"--confirm-signups"});
    SignupViewModel page(state());
    page.setSheet(m_sheet.get());
    m_sheet->setShowLogin(false);
    page.setEmail("new.user@example.com");
    page.setPassword(kPassword);
    page.setConfirmPassword(kPassword);
    page.createAccount();
    QTRY_VERIFY(!page.isLoading());
    QCOMPARE(page.successMessage(), QStringLiteral("Account created! Check your email to verify."));
    QVERIFY(!page.hasError());
    QVERIFY(m_sheet->showingAuth());
    QVERIFY(!state().isAuthenticated());
    // The program stays on its local account while it waits for confirmation.
    QCOMPARE(state().account().userId(), QStringLiteral("local"));
    QCOMPARE(page.email(), QStringLiteral("new.user@example.com"));
    QCOMPARE(accountsNamed("new.user@example.com"), 1);
}

void TestAuthSheet::signUpFailureShowsTheBackendsMessage()
{
    start();
    SignupViewModel page(state());
    page.setSheet(m_sheet.get());
    // start() already registered kEmail.
    page.setEmail(kEmail); // taken
    page.setPassword(kPassword);
    page.setConfirmPassword(kPassword);
    page.createAccount();
    QTRY_VERIFY(!page.isLoading());
    QCOMPARE(page.errorMessage(), QStringLiteral("User already registered"));
    QVERIFY(!page.hasSuccess());
    QVERIFY(m_sheet->showingAuth());
    QVERIFY(!state().isAuthenticated());

    // Sent again, the banner goes at once.
    page.createAccount();
    QVERIFY(!page.hasError());
    // Sent again, the attempt clears the error at once and shows loading until the same failure
    // comes back.
    QVERIFY(page.isLoading());
    QTRY_VERIFY(!page.isLoading());
    QVERIFY(page.hasError());
}

QTEST_MAIN(TestAuthSheet)
#include "tst_authsheet.moc"
