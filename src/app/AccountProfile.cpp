#include "app/AccountProfile.h"

#include "model/StorageService.h"
#include "platform/UserDefaults.h"
#include "services/SupabaseService.h"

using Keys = StorageService::Keys;

AccountProfile::AccountProfile(StorageService &storage, SupabaseService &backend, QObject *parent)
    : QObject(parent)
    , m_storage(storage)
    , m_backend(backend)
{
    // A value of another kind is said and moved aside, as every damaged
    // value is, and read as signed out; the id is read here for the same
    // reason, before anything else reads it as missing.
    m_isAuthenticated = m_storage.loadFlag(Keys::isAuthenticated, false).value_or(false);
    m_storage.loadText(Keys::userId);
    m_currentUser = m_storage.loadUserProfile();
}

void AccountProfile::setCurrentUser(const std::optional<UserProfile> &user)
{
    if (m_currentUser == user)
        return;
    m_currentUser = user;
    emit currentUserChanged();
}

void AccountProfile::setAuthenticated(bool authenticated)
{
    if (m_isAuthenticated == authenticated)
        return;
    m_isAuthenticated = authenticated;
    emit isAuthenticatedChanged();
}

QUrl AccountProfile::avatarUrl() const
{
    if (!m_currentUser || !m_currentUser->avatarURL)
        return {};
    // A picture address from the account may be anything; only a web
    // address is loaded.
    const QUrl url(*m_currentUser->avatarURL, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return url;
}

QString AccountProfile::userId() const
{
    return m_storage.loadText(Keys::userId).value_or(kLocalUser);
}

void AccountProfile::storeUser(const AuthUser &user)
{
    UserDefaults &defaults = m_storage.defaults();
    defaults.setString(Keys::userId, user.id);
    if (user.email)
        defaults.setString(Keys::userEmail, *user.email);
    else
        defaults.remove(Keys::userEmail);
}

void AccountProfile::clear()
{
    UserDefaults &defaults = m_storage.defaults();
    setAuthenticated(false);
    setCurrentUser(std::nullopt);
    defaults.setBool(Keys::isAuthenticated, false);
    m_storage.saveUserProfile(std::nullopt);
    defaults.remove(Keys::userId);
    defaults.remove(Keys::userEmail);
}

Future<Nothing> AccountProfile::loadUserProfile(const AuthUser &user)
{
    Promise<Nothing> done;
    // The profile carries the credit balance: it is read in turn with the
    // credit changes, so an answer still on its way never puts back a
    // balance that a change has replaced meanwhile (and the next change
    // never builds on it).
    m_creditChanges.enqueue([this, userId = user.id, done]() -> Future<Nothing> {
        m_backend.fetchOrCreateUserProfile(userId).then(
            this, [this, done](const Result<UserProfile, SupabaseServiceError> &profile) {
                if (profile) {
                    setCurrentUser(profile.value());
                    m_storage.saveUserProfile(profile.value());
                } else {
                    emit profileUnread();
                }
                done.resolve(Nothing());
            });
        return done.future();
    });
    return done.future();
}

Future<Result<qint64, SupabaseServiceError>> AccountProfile::adjustTrialCredits(
    qint64 deltaCents, const QString &userId)
{
    return changeTrialCredits(userId, [deltaCents](qint64 balance) { return balance + deltaCents; });
}

void AccountProfile::keepBalance(qint64 balance)
{
    // A later run starts from it, not from an older one.
    if (!m_currentUser)
        return;
    UserProfile user = *m_currentUser;
    user.trialCreditsCents = balance;
    setCurrentUser(user);
    m_storage.saveUserProfile(user);
}

Future<Nothing> AccountProfile::creditTurn(
    const QString &userId, std::function<Future<Nothing>(bool unknownSettled)> work)
{
    Promise<Nothing> finished;
    // One change after another, each on the balance the backend holds when
    // its turn comes, so two refunds in the same second both count and a
    // balance remembered from an earlier run is never built on.
    m_creditChanges.enqueue([this, userId, work = std::move(work), finished]() -> Future<Nothing> {
        const Future<bool> settled = m_settleUnknown ? m_settleUnknown(userId) : Future<bool>::ready(true);
        Promise<Nothing> turnDone;
        settled.then(this, [work, turnDone, finished](const bool &allSettled) {
            work(allSettled).then([turnDone, finished](const Nothing &) {
                turnDone.resolve(Nothing());
                finished.resolve(Nothing());
            });
        });
        return turnDone.future();
    });
    return finished.future();
}

Future<Result<qint64, SupabaseServiceError>> AccountProfile::changeTrialCredits(
    const QString &userId, std::function<std::optional<qint64>(qint64 balance)> target)
{
    Promise<Result<qint64, SupabaseServiceError>> answer;
    creditTurn(userId, [this, userId, target = std::move(target), answer](bool unknownSettled) {
        Promise<Nothing> turnDone;
        if (!m_currentUser) {
            answer.resolve(SupabaseServiceError::notAuthenticated());
            turnDone.resolve(Nothing());
        } else if (!unknownSettled) {
            // A balance an earlier write may still change is built on by none.
            answer.resolve(SupabaseServiceError::backend(BackendError(BackendError::Kind::Network,
                QStringLiteral("An earlier change of the trial credits is not known yet."))));
            turnDone.resolve(Nothing());
        } else {
            attemptChange(userId, target, 0, answer, turnDone);
        }
        return turnDone.future();
    });
    return answer.future();
}

void AccountProfile::attemptChange(const QString &userId,
    const std::function<std::optional<qint64>(qint64)> &target, int tries,
    const Promise<Result<qint64, SupabaseServiceError>> &answer, const Promise<Nothing> &turnDone)
{
    // Another device changing the balance over and over is not waited out.
    constexpr int kMaxTries = 5;
    const auto finish = [answer, turnDone](const Result<qint64, SupabaseServiceError> &result) {
        answer.resolve(result);
        turnDone.resolve(Nothing());
    };
    m_backend.fetchOrCreatePlatformCredits(userId, SupabaseService::kPlatform)
        .then(this,
            [this, userId, target, tries, answer, turnDone, finish](
                const Result<qint64, SupabaseServiceError> &held) {
                if (!held) {
                    finish(held.error());
                    return;
                }
                const qint64 from = held.value();
                const std::optional<qint64> to = target(from);
                if (!to) {
                    keepBalance(from);
                    finish(from);
                    return;
                }
                m_backend.compareAndSetTrialCredits(userId, from, *to, SupabaseService::kPlatform)
                    .then(this,
                        [this, userId, target, tries, answer, turnDone, finish, to](
                            const Result<bool, SupabaseServiceError> &written) {
                            if (!written) {
                                finish(written.error());
                                return;
                            }
                            if (!written.value()) {
                                // Another change came first: nothing was written.
                                if (tries + 1 >= kMaxTries) {
                                    finish(
                                        SupabaseServiceError::backend(BackendError(BackendError::Kind::Http,
                                            QStringLiteral(
                                                "The trial credits kept changing; nothing was changed."),
                                            409)));
                                    return;
                                }
                                attemptChange(userId, target, tries + 1, answer, turnDone);
                                return;
                            }
                            keepBalance(*to);
                            finish(*to);
                        });
            });
}
