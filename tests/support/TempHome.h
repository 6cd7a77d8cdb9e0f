#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Points HOME and XDG_CONFIG_HOME at a fresh temporary folder for as long as
// it lives, so a test never touches the real user's files.
class TempHome final
{
public:
    TempHome();
    ~TempHome();

    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString &relative) const { return m_dir.filePath(relative); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome;
    QByteArray m_oldConfig;
    bool m_hadConfig;
};
