#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Sets up the networksetup and killall stand-ins for a test: their state and
// their one shared invocation log live in the given folder (normally a
// TempHome), handed to them through environment variables for as long as this
// object lives. The programs themselves are the ones the build compiles in.
class StandinTools final
{
public:
    explicit StandinTools(const QString &folder);
    ~StandinTools();

    StandinTools(const StandinTools &) = delete;
    StandinTools &operator=(const StandinTools &) = delete;

    struct Proxy
    {
        bool enabled = false;
        QString server;
        int port = 0;
        bool operator==(const Proxy &) const = default;
    };
    struct AutoProxy
    {
        bool enabled = false;
        QString url;
        bool operator==(const AutoProxy &) const = default;
    };

    // The machine's network services, each without proxies, in this order.
    void setServices(const QStringList &names);
    void setWebProxy(const QString &service, const Proxy &proxy);
    void setSecureWebProxy(const QString &service, const Proxy &proxy);
    void setAutoProxy(const QString &service, const AutoProxy &autoProxy);
    // Every set command fails, as without the right to change settings.
    void setRefuseChanges(bool refuse);

    Proxy webProxy(const QString &service) const;
    Proxy secureWebProxy(const QString &service) const;
    AutoProxy autoProxy(const QString &service) const;

    // Every run of either tool since the last clear, oldest first: the
    // program's name, then its arguments.
    QList<QStringList> invocations() const;
    void clearInvocations();

    QString statePath() const { return m_statePath; }
    QString logPath() const { return m_logPath; }
    static QString networksetupProgram();

private:
    QJsonObject load() const;
    void save(const QJsonObject &state);
    QJsonObject serviceObject(const QString &name) const;
    void updateService(const QString &name, const QString &key, const QJsonObject &value);

    QString m_statePath;
    QString m_logPath;
};

// Lines of the invocation log, for readable failure messages.
QString describeInvocations(const QList<QStringList> &invocations);
