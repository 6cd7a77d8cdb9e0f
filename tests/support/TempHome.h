#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <optional>

// Points HOME and XDG_CONFIG_HOME at a fresh temporary folder for as long as
// it lives, so a test never touches the real user's files.
class TempHome final
{
public:
    // The environment names a home while it lives, and what it named before
    // afterwards.
    class Entered final
    {
    public:
        explicit Entered(const QString &home);
        ~Entered();
        Entered(const Entered &) = delete;
        Entered &operator=(const Entered &) = delete;

    private:
        QByteArray m_oldHome;
        QByteArray m_oldConfig;
        bool m_hadConfig;
    };

    TempHome();
    ~TempHome();

    TempHome(const TempHome &) = delete;
    TempHome &operator=(const TempHome &) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString &relative) const { return m_dir.filePath(relative); }
    // This home again while the answer lives, when another was made since:
    // what is found from the environment (the store, the program's folder)
    // is this home's.
    [[nodiscard]] Entered enter() const { return Entered(path()); }

private:
    QTemporaryDir m_dir;
    std::optional<Entered> m_entered;
};
