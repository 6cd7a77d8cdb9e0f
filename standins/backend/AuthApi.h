#pragma once

#include "Context.h"

#include <QJsonObject>
#include <QStringList>

#include <optional>

class QSqlQuery;

// The auth API under /auth/v1: sign-up, the password, refresh-token and PKCE
// grants, the Google sign-in through a local consent page, the current user
// and sign-out. Access tokens are HS256 JWTs; refresh tokens rotate and a
// used one is refused once the reuse interval after its first use is over.
class AuthApi final
{
public:
    explicit AuthApi(Context &context);

    // Makes sure a signing secret exists (kept in the database unless given).
    void init();

    Reply handle(const Request &request, const QString &route);
    Caller caller(const Request &request) const;

    // For the test routes.
    std::optional<QJsonObject> createUser(const QString &email, const QString &password, bool confirmed,
        const QJsonObject &metadata, QString *error);
    std::optional<QJsonObject> confirmUser(const QString &email);

    // Whether a URL may receive a sign-in redirect.
    bool redirectAllowed(const QString &url) const;

private:
    struct User
    {
        QString id;
        QString email;
        QString passwordHash;
        QString provider;
        QStringList providers;
        QJsonObject metadata;
        std::optional<qint64> confirmedAt;
        std::optional<qint64> confirmationSentAt;
        std::optional<qint64> lastSignInAt;
        qint64 createdAt = 0;
        qint64 updatedAt = 0;
    };

    Reply signUp(const Request &request);
    Reply token(const Request &request);
    Reply passwordGrant(const Request &request, const QJsonObject &body);
    Reply refreshGrant(const Request &request, const QJsonObject &body);
    Reply pkceGrant(const Request &request, const QJsonObject &body);
    Reply user(const Request &request);
    Reply logout(const Request &request);
    Reply authorize(const Request &request);
    Reply consentCallback(const Request &request);
    Reply settings() const;

    Reply error(const Request &request, int status, const QString &code, const QString &message) const;
    std::optional<User> findUser(const QString &column, const QString &value) const;
    User newEmailUser(
        const QString &email, const QString &password, const QJsonObject &metadata, bool confirmed) const;
    bool insertUser(const User &user);
    static void bindUser(QSqlQuery &q, const User &user);
    void saveUser(const User &user);
    QJsonObject userJson(const User &user) const;
    QJsonObject issueSession(User &user, const QString &method);
    QString newRefreshToken(const QString &sessionId, const QString &userId);
    QJsonObject sessionJson(
        const User &user, const QString &sessionId, const QString &method, const QString &refreshToken) const;
    void deleteSession(const QString &sessionId);
    void dropFlow(const QString &flowId);
    QString timestamp(qint64 micros) const;

    Context &m_ctx;
    QByteArray m_secret;
};
