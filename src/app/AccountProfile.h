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

    // One change of the user's trial credits, made on the balance the backend
    // holds when its turn comes and written only while that balance is still
    // there (compare and set): target sees the balance and answers the one to
    // write (nothing: write none); sending hears (from, to) before the write
    // goes out, applied once it is known to have been written, notWritten
    // once it is known not to have been.
    struct CreditStep
    {
        std::function<std::optional<qint64>(qint64 balance)> target;
        std::function<void(qint64 from, qint64 to)> sending;
        std::function<void(qint64 from, qint64 to)> applied;
        std::function<void()> notWritten;
    };
    // Answers the balance the backend holds after the step, or why it is not
    // known to have been made: an error answer (nothing was written) or no
    // answer (the write may have been made: see setUnknownResolver).
    Future<Result<qint64, SupabaseServiceError>> changeTrialCredits(const QString &userId, CreditStep step);
    // Changes the credits by deltaCents on the balance the backend holds.
    Future<Result<qint64, SupabaseServiceError>> adjustTrialCredits(qint64 deltaCents, const QString &userId);
    // Settles writes whose answer never came: resolver sees the user's
    // balance, read before any further change of it is made.
    void setUnknownResolver(std::function<void(const QString &userId, qint64 balance)> resolver)
    {
        m_resolveUnknown = std::move(resolver);
    }

signals:
    void currentUserChanged();
    void isAuthenticatedChanged();

private:
    void keepBalance(qint64 balance);
    // One attempt of a step in its turn; tries counts the writes that found
    // another balance.
    void attemptCreditStep(const QString &userId, const CreditStep &step, int tries,
        const Promise<Result<qint64, SupabaseServiceError>> &answer, const Promise<Nothing> &turnDone);
    // After a write whose answer never came: the balance read again settles it.
    void resolveLostWrite(const QString &userId, const SupabaseServiceError &error,
        const Promise<Result<qint64, SupabaseServiceError>> &answer, const Promise<Nothing> &turnDone);

    StorageService &m_storage;
    SupabaseService &m_backend;
    std::optional<UserProfile> m_currentUser;
    bool m_isAuthenticated = false;
    // Trial-credit changes and profile loads (which read the balance), one
    // after another, each on the latest balance.
    OrderedWork m_creditChanges;
    std::function<void(const QString &, qint64)> m_resolveUnknown;
};
