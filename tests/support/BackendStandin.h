#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

// Starts the backend stand-in (build/standins/tessarwind-backend-standin) on
// a free port with a fresh in-memory database and a random service key, and
// stops it when it goes. Offers a blocking HTTP call for tests and the
// stand-in's test-only routes (/__standin/...).
class BackendStandin final
{
public:
    struct Result
    {
        int status = 0; // 0: no HTTP answer
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;

        QJsonValue json() const;
        QByteArray header(const QByteArray &name) const;
    };

    explicit BackendStandin(const QStringList &extraArguments = {});
    ~BackendStandin();
    BackendStandin(const BackendStandin &) = delete;
    BackendStandin &operator=(const BackendStandin &) = delete;

    // Starts the process and waits for its "listening on" line.
    bool start();
    bool isRunning() const { return !m_baseUrl.isEmpty(); }

    static QString program();
    static QString defaultAnonKey();

    QString baseUrl() const { return m_baseUrl; }
    QString serviceKey() const { return m_serviceKey; }

    // One request, answered synchronously. `path` may hold a query; it is
    // sent as written. Redirects are not followed.
    Result call(const QByteArray &method, const QString &path, const QByteArray &body = {},
        const QList<QPair<QByteArray, QByteArray>> &headers = {}) const;
    // The same with the publishable key (and a bearer token when given).
    Result api(const QByteArray &method, const QString &path, const QJsonValue &body = {},
        const QString &accessToken = {}, const QList<QPair<QByteArray, QByteArray>> &headers = {}) const;
    // A test-only route with the service key.
    Result service(const QByteArray &method, const QString &route, const QJsonValue &body = {}) const;

    // Creates a confirmed user through the test route and signs in with the
    // password grant; returns the session object (access_token, user, ...).
    QJsonValue signUpAndIn(const QString &email, const QString &password = QStringLiteral("secret-password"));

private:
    QStringList m_arguments;
    QProcess m_process;
    QString m_baseUrl;
    QString m_serviceKey;
};
