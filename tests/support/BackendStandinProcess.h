#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStringList>
#include <QUrl>

// Runs the stand-in backend (build/standins/tessarwind-backend-standin) on a
// free port for one test, with a random service key, and speaks to its
// test-only routes: users, seeding and reading rows, the request log,
// injected faults and the simulated payments.
class BackendStandinProcess final
{
public:
    // Extra command-line options, e.g. {"--confirm-signups"}.
    explicit BackendStandinProcess(const QStringList &options = {});
    ~BackendStandinProcess();

    BackendStandinProcess(const BackendStandinProcess &) = delete;
    BackendStandinProcess &operator=(const BackendStandinProcess &) = delete;

    bool isRunning() const { return m_url.isValid(); }
    QUrl url() const { return m_url; }
    void stop();

    // A confirmed (or unconfirmed) account; answers with its user object.
    QJsonObject createUser(const QString &email, const QString &password, bool confirmed = true,
                           const QJsonObject &metadata = {});
    void confirm(const QString &email);
    // Rows written past the row policies; answers with the rows as stored.
    QJsonArray seed(const QString &table, const QJsonArray &rows);
    QJsonArray rows(const QString &table);
    // The request log (secrets left out), oldest first.
    QJsonArray requests();
    void clearRequests();
    // {"method", "path", "status", "body", "delay_ms", "times"}.
    void addFault(const QJsonObject &fault);
    QJsonObject payments();
    // Saves a test card for the user; answers with the payment method.
    QJsonObject attachCard(const QString &userId);

    // One request to a test-only route; the answer's status and JSON.
    QPair<int, QJsonValue> service(const QByteArray &method, const QString &route, const QJsonValue &body = {});

private:
    QProcess m_process;
    QUrl m_url;
    QString m_serviceKey;
    QNetworkAccessManager m_network;
};
