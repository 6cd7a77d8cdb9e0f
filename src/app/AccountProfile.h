#pragma once

#include "model/UserProfile.h"
#include "platform/BackendClient.h"
#include "platform/Future.h"
#include "platform/OrderedWork.h"
#include "platform/Result.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class StorageService;
class SupabaseService;
class SupabaseServiceError;

// Who is signed in, as the program shows it: the stored user id, whether the
// user counts as signed in, and the user's profile with its trial-credit
// balance. Profile loads and credit changes run one after another, each on
// the latest balance. Main thread only.
class AccountProfile final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccountProfile)

public:
    // The user id readers use when nobody is signed in.
    static inline const QString kLocalUser = QStringLiteral("local");

    // Starts from the stored flag and profile.
    AccountProfile(StorageService &storage, SupabaseService &backend, QObject *parent = nullptr);

    const std::optional<UserProfile> &currentUser() const { return m_currentUser; }
    void setCurrentUser(const std::optional<UserProfile> &user);
    bool isAuthenticated() const { return m_isAuthenticated; }
    void setAuthenticated(bool authenticated);
    // The signed-in user's picture, only when it is a web address.
    QUrl avatarUrl() const;
    // The stored user id, or kLocalUser.
    QString userId() const;
    // Stores the user's id and e-mail address (removed when it has none).
    void storeUser(const AuthUser &user);
    // Forgets the user: not signed in, no profile, nothing stored of them.
    void clear();

    // Reads the profile (made when missing) in turn with the credit changes.
    Future<Nothing> loadUserProfile(const AuthUser &user);

    // One turn of the credit changes, which run one after another, each on
    // the balance the backend holds when its turn comes. Before the work
    // runs, writes of earlier turns whose answers never came are settled
    // (see setUnknownSettler); work hears whether they all were.
    Future<Nothing> creditTurn(
        const QString &userId, std::function<Future<Nothing>(bool unknownSettled)> work);
    // One change of the user's trial credits in its turn, written only while
    // the balance it was computed on is still there (compare and set):
    // target sees the balance and answers the one to write (nothing: write
    // none). Answers the balance after the change, or why it is not known to
    // have been made.
    Future<Result<qint64, SupabaseServiceError>> changeTrialCredits(
        const QString &userId, std::function<std::optional<qint64>(qint64 balance)> target);
    // Changes the credits by deltaCents on the balance the backend holds.
    Future<Result<qint64, SupabaseServiceError>> adjustTrialCredits(qint64 deltaCents, const QString &userId);
    // Settles the user's credit writes whose answers never came; answers
    // whether none is left unknown.
    void setUnknownSettler(std::function<Future<bool>(const QString &userId)> settler)
    {
        m_settleUnknown = std::move(settler);
    }
    // The balance the profile shows and stores, after a change the backend
    // accepted or a reading of it.
    void keepBalance(qint64 balance);

signals:
    void currentUserChanged();
    void isAuthenticatedChanged();
    // A profile read failed: it is read again later.
    void profileUnread();

private:
    void attemptChange(const QString &userId, const std::function<std::optional<qint64>(qint64)> &target,
        int tries, const Promise<Result<qint64, SupabaseServiceError>> &answer,
        const Promise<Nothing> &turnDone);

    StorageService &m_storage;
    SupabaseService &m_backend;
    std::optional<UserProfile> m_currentUser;
    bool m_isAuthenticated = false;
    // Trial-credit changes and profile loads (which read the balance), one
    // after another, each on the latest balance.
    OrderedWork m_creditChanges;
    std::function<Future<bool>(const QString &)> m_settleUnknown;
};
