#include "support/DesktopSession.h"

#include "support/StandinTools.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

DesktopSession::DesktopSession(const QByteArray &desktop)
{
    set("XDG_CURRENT_DESKTOP", desktop);
    set("GSETTINGS_BACKEND", "keyfile");
    set("TESSARWIND_NETWORKSETUP_STATE", {});
    set("DBUS_SESSION_BUS_ADDRESS", {});
    set("TESSARWIND_NETWORKSETUP_LOG", {});
    set("TESSARWIND_KILLALL_LOG", {});
}

DesktopSession::~DesktopSession()
{
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second.isNull())
            qunsetenv(it->first);
        else
            qputenv(it->first, it->second);
    }
}

QString DesktopSession::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString DesktopSession::networksetup(const QStringList &arguments)
{
    return run(StandinTools::networksetupProgram(), arguments);
}

void DesktopSession::gsettingsSet(const QString &assignment) const
{
    const QStringList parts = assignment.split(u' ');
    QProcess process;
    process.start(QStringLiteral("gsettings"), {"set", parts.at(0), parts.at(1), parts.mid(2).join(u' ')});
    process.waitForFinished(30000);
    QVERIFY2(process.exitCode() == 0, qPrintable(assignment + process.readAllStandardError()));
}

QString DesktopSession::gnomeSettings()
{
    return run("gsettings", {"list-recursively", "org.gnome.system.proxy"});
}

QStringList DesktopSession::gnomeUserSettings() const
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME", m_home.filePath(".config"));
    QFile file(config + QStringLiteral("/glib-2.0/settings/keyfile"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList keys;
    QString group;
    for (const QString &raw : QString::fromUtf8(file.readAll()).split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'['))
            group = line;
        else if (line.contains(u'=') && !line.startsWith(u'#'))
            keys.append(group + u' ' + line);
    }
    keys.sort();
    return keys;
}

QString DesktopSession::kioslavercPath() const
{
    return m_home.filePath(".config/kioslaverc");
}

QString DesktopSession::kioslaverc() const
{
    QFile file(kioslavercPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void DesktopSession::writeKioslaverc(const QString &text) const
{
    QDir().mkpath(m_home.filePath(".config"));
    QFile file(kioslavercPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
}

void DesktopSession::set(const char *name, const QByteArray &value)
{
    m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}
