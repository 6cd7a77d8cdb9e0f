#include "platform/UserDefaults.h"

#include "platform/Clock.h"
#include "platform/Console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

Q_LOGGING_CATEGORY(lcDefaults, "tessarwind.defaults")

namespace {

// Each value is stored with its kind so that a reader asking for another
// kind gets nothing: data as {"data": base64}, booleans and text as JSON.
const QString kDataKey = QStringLiteral("data");

constexpr QFileDevice::Permissions kFolderMode
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

std::mutex g_standardMutex;
std::unique_ptr<UserDefaults> g_standard;

// After a rename, the folder entry itself must reach the disk too.
void syncFolder(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

UserDefaults &UserDefaults::standard()
{
    std::lock_guard lock(g_standardMutex);
    if (!g_standard)
        g_standard = std::make_unique<UserDefaults>(standardFilePath());
    return *g_standard;
}

void UserDefaults::resetStandard()
{
    std::lock_guard lock(g_standardMutex);
    g_standard.reset();
}

QString UserDefaults::standardFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/tessarwind/defaults.json");
}

UserDefaults::UserDefaults(QString filePath)
    : m_filePath(std::move(filePath))
{
    load();
}

void UserDefaults::load()
{
    QFile file(m_filePath);
    if (!file.exists())
        return;
    if (file.open(QIODevice::ReadOnly)) {
        QJsonParseError error {};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error == QJsonParseError::NoError && doc.isObject()) {
            m_values = doc.object();
            return;
        }
        file.close();
    }
    // Starting empty would let the next write replace the user's data for
    // good; keep the unreadable file beside it instead.
    const QString stem = m_filePath + QStringLiteral(".unreadable-")
        + Clock::now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = stem;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = stem + QLatin1Char('-') + QString::number(n);
    if (QFile::rename(m_filePath, aside)) {
        Console::print(QStringLiteral(
            "UserDefaults: the settings file could not be read; kept it as %1 and started empty")
                           .arg(aside));
    } else {
        Console::print(QStringLiteral("UserDefaults: the settings file %1 could not be read or moved aside")
                           .arg(m_filePath));
    }
}

bool UserDefaults::persist()
{
    const QFileInfo info(m_filePath);
    const QString folder = info.absolutePath();
    if (!QFileInfo::exists(folder)) {
        // Parents as usual, our own folder private from the start.
        if (!QDir().mkpath(QFileInfo(folder).absolutePath()) || !QDir().mkdir(folder, kFolderMode)) {
            qCWarning(lcDefaults) << "cannot create" << folder;
            return false;
        }
    }
    QFile::setPermissions(folder, kFolderMode);

    QSaveFile out(m_filePath);
    if (!out.open(QIODevice::WriteOnly)) {
        qCWarning(lcDefaults) << "cannot write" << m_filePath << out.errorString();
        return false;
    }
    // Narrow the new file before anything is written into it.
    out.setPermissions(kFileMode);
    out.write(QJsonDocument(m_values).toJson(QJsonDocument::Compact));
    // commit() flushes the file to disk and renames it over the old one.
    if (!out.commit()) {
        qCWarning(lcDefaults) << "cannot save" << m_filePath << out.errorString();
        return false;
    }
    syncFolder(folder);
    return true;
}

std::optional<QByteArray> UserDefaults::data(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    const QJsonValue v = m_values.value(key);
    if (!v.isObject())
        return std::nullopt;
    const QJsonValue encoded = v.toObject().value(kDataKey);
    if (!encoded.isString())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        encoded.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

std::optional<bool> UserDefaults::boolValue(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    const QJsonValue v = m_values.value(key);
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    const QJsonValue v = m_values.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

bool UserDefaults::contains(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.contains(key);
}

bool UserDefaults::setData(const QString &key, const QByteArray &value)
{
    std::lock_guard lock(m_mutex);
    m_values.insert(key, QJsonObject {{kDataKey, QString::fromLatin1(value.toBase64())}});
    return persist();
}

bool UserDefaults::setBool(const QString &key, bool value)
{
    std::lock_guard lock(m_mutex);
    m_values.insert(key, value);
    return persist();
}

bool UserDefaults::setString(const QString &key, const QString &value)
{
    std::lock_guard lock(m_mutex);
    m_values.insert(key, value);
    return persist();
}

bool UserDefaults::remove(const QString &key)
{
    std::lock_guard lock(m_mutex);
    if (!m_values.contains(key))
        return true;
    m_values.remove(key);
    return persist();
}

bool UserDefaults::copyValue(const QString &from, const QString &to)
{
    std::lock_guard lock(m_mutex);
    if (!m_values.contains(from))
        return false;
    m_values.insert(to, m_values.value(from));
    return persist();
}
