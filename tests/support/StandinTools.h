#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class InMemorySystemProxyTools;
class SystemProxyTools;

// Sets up the networksetup and killall stand-ins for a test.
//
// With the programs, their state and their one shared invocation log live in
// the given folder (normally a TempHome), handed to them through environment
// variables for as long as this object lives; the programs themselves are the
// ones the build compiles in. In memory, the same machine answers without a
// program being started (InMemorySystemProxyTools), for the tests whose
// subject is not the programs; the environment still points at the folder,
// so a program started by mistake never touches the desktop's settings.
//
// Either way the test reads and changes the machine through this object, and
// hands systemTools() to what it builds.
class StandinTools final
{
public:
    enum class Mode
    {
        Programs,
        InMemory,
    };

    explicit StandinTools(const QString &folder, Mode mode = Mode::Programs);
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
    // The process names killall finds running (none at first).
    void setRunningProcesses(const QStringList &names);

    Proxy webProxy(const QString &service) const;
    Proxy secureWebProxy(const QString &service) const;
    AutoProxy autoProxy(const QString &service) const;

    // Every run of either tool since the last clear, oldest first: the
    // program's name, then its arguments.
    QList<QStringList> invocations() const;
    void clearInvocations();

    // The tools a BlockingService is given to run its commands against this
    // machine: the programs at the platform's paths, or the one in memory.
    SystemProxyTools &systemTools() const;
    Mode mode() const { return m_mode; }

    // The programs' state file and invocation log (unused in memory).
    QString statePath() const { return m_statePath; }
    QString logPath() const { return m_logPath; }
    static QString networksetupProgram();

private:
    QJsonObject load() const;
    void save(const QJsonObject &state);
    QJsonObject serviceObject(const QString &name) const;
    void updateService(const QString &name, const QString &key, const QJsonObject &value);

    const Mode m_mode;
    QString m_statePath;
    QString m_logPath;
    std::unique_ptr<InMemorySystemProxyTools> m_memory; // in memory only
    std::unique_ptr<SystemProxyTools> m_programs; // with the programs only
};

// Lines of the invocation log, for readable failure messages.
QString describeInvocations(const QList<QStringList> &invocations);
