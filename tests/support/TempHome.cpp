/*
 * Entered sets HOME to a folder and XDG_CONFIG_HOME to its .config, keeping what both held and
 * whether XDG_CONFIG_HOME was set, and puts them back when it goes; TempHome enters its own
 * temporary folder when built.
 */
#include "support/TempHome.h"

TempHome::Entered::Entered(const QString &home)
    : m_oldHome(qgetenv("HOME"))
    , m_oldConfig(qgetenv("XDG_CONFIG_HOME"))
    , m_hadConfig(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
{
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
}

TempHome::Entered::~Entered()
{
    qputenv("HOME", m_oldHome);
    if (m_hadConfig)
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
    else
        qunsetenv("XDG_CONFIG_HOME");
}

TempHome::TempHome()
{
    m_entered.emplace(path());
}

// Members go in reverse of their declaration, so m_entered restores the environment before m_dir
// removes the folder.
TempHome::~TempHome() = default;
