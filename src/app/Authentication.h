#pragma once

#include "app/AppServices.h"
#include "platform/AuthSession.h"
#include "platform/BackendClient.h"
#include "platform/BackendError.h"
#include "platform/Future.h"
#include "platform/PendingWork.h"
#include "platform/Result.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class AccountProfile;
class BlocklistSync;
class SessionEnds;
class StakeBook;
class StakeJournal;

// Signing in and out: the backend's auth events, the sign-in forms, the
// sign-in callback address, the check of a stored sign-in at launch, and
// what the program resets when the user leaves. Main thread only.
class Authentication final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Authentication)

public:
    // How long sign-out waits for the stake resolutions and history writes
    // already started before going on.
    static constexpr int kSignOutWaitMs = 5000;

    Authentication(const AppServices &services, AccountProfile &account, StakeBook &stakes,
        StakeJournal &journal, BlocklistSync &blocklists, SessionEnds &ends, QObject *parent = nullptr);

    // Handles each auth event of the backend's client from the event loop,
    // in the order they came.
    void observeAuthState();
    void handleAuthStateChange(BackendClient::AuthEvent event, const std::optional<AuthSession> &session);
    Future<Nothing> validateStoredSession();
    void clearLocalAuthState();
    // Fails with the auth API's error, before anything local changes.
    Future<Result<Nothing, BackendError>> signIn(const QString &email, const QString &password);
    // Creates an account; signs the user in only when the backend gave the
    // account a session at once. Answers whether it did, or the readable
    // description of the failure.
    Future<Result<bool, QString>> signUp(const QString &email, const QString &password);
    Future<Nothing> handleSignedIn(const AuthUser &user);
    // Asks first while sessions run. False when the user cancelled. The
    // backend sign-out and the local reset follow asynchronously.
    bool signOut();
    void resetAfterSignOut();
    Future<Nothing> signInWithGoogle();
    // The sign-in callback address opened in the program.
    Future<Nothing> handleOpenUrl(const QUrl &url);

private:
    void finishSignOut();
    BackendClient &client() const;

    AppServices m_services;
    AccountProfile &m_account;
    StakeBook &m_stakes;
    StakeJournal &m_journal;
    BlocklistSync &m_blocklists;
    SessionEnds &m_ends;
    // What the backend sign-out waits for.
    PendingWork m_signOutWaits;
};
