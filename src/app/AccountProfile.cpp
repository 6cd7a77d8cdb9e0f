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
    m_isAuthenticated = m_storage.defaults().boolValue(Keys::isAuthenticated).value_or(false);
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
    return m_storage.defaults().string(Keys::userId).value_or(kLocalUser);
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
    // The balance the profile shows and stores, after each change that the
    // backend accepted: a later run starts from it, not from an older one.
    if (!m_currentUser)
        return;
    UserProfile user = *m_currentUser;
    user.trialCreditsCents = balance;
    setCurrentUser(user);
    m_storage.saveUserProfile(user);
}

Future<Result<qint64, SupabaseServiceError>> AccountProfile::changeTrialCredits(
    const QString &userId, const std::function<std::optional<qint64>(qint64)> &newBalance)
{
    Promise<Result<qint64, SupabaseServiceError>> answer;
    // One change after another, each on the balance the backend holds when
    // its turn comes, so two refunds in the same second both count and a
    // balance remembered from an earlier run is never built on.
    m_creditChanges.enqueue([this, userId, newBalance, answer]() -> Future<Nothing> {
        if (!m_currentUser) {
            answer.resolve(SupabaseServiceError::notAuthenticated());
            return Future<Nothing>::ready(Nothing());
        }
        Promise<Nothing> stepDone;
        m_backend.fetchOrCreatePlatformCredits(userId, SupabaseService::kPlatform)
            .then(this,
                [this, userId, newBalance, answer, stepDone](
                    const Result<qint64, SupabaseServiceError> &held) {
                    if (!held) {
                        answer.resolve(held.error());
                        stepDone.resolve(Nothing());
                        return;
                    }
                    const std::optional<qint64> balance = newBalance(held.value());
                    if (!balance) {
                        keepBalance(held.value());
                        answer.resolve(held.value());
                        stepDone.resolve(Nothing());
                        return;
                    }
                    m_backend.updateTrialCredits(userId, *balance, SupabaseService::kPlatform)
                        .then(this,
                            [this, balance, answer, stepDone](
                                const Result<Nothing, SupabaseServiceError> &result) {
                                if (result) {
                                    keepBalance(*balance);
                                    answer.resolve(*balance);
                                } else {
                                    answer.resolve(result.error());
                                }
                                stepDone.resolve(Nothing());
                            });
                });
        return stepDone.future();
    });
    return answer.future();
}
