#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

#include <memory>

Q_LOGGING_CATEGORY(lcDefaults, "tessarwind.defaults")

namespace {

// Each value is stored with its kind so that a reader asking for another
// kind gets nothing: data as {"data": base64}, booleans and text as JSON.
const QString kDataKey = QStringLiteral("data");

std::mutex g_standardMutex;
std::unique_ptr<UserDefaults> g_standard;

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
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (doc.isObject())
        m_values = doc.object();
    else
        qCWarning(lcDefaults) << "defaults file is not a JSON object, starting empty:" << m_filePath;
}

void UserDefaults::persist()
{
    const QFileInfo info(m_filePath);
    QDir dir;
    if (!dir.mkpath(info.absolutePath())) {
        qCWarning(lcDefaults) << "cannot create" << info.absolutePath();
        return;
    }
    QFile::setPermissions(info.absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QSaveFile out(m_filePath);
    // QSaveFile keeps the permissions of an existing file and syncs to disk on commit.
    if (!out.open(QIODevice::WriteOnly)) {
        qCWarning(lcDefaults) << "cannot write" << m_filePath << out.errorString();
        return;
    }
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(QJsonDocument(m_values).toJson(QJsonDocument::Compact));
    if (!out.commit())
        qCWarning(lcDefaults) << "cannot save" << m_filePath << out.errorString();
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
    return QByteArray::fromBase64(encoded.toString().toLatin1());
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

void UserDefaults::setData(const QString &key, const QByteArray &value)
{
    std::lock_guard lock(m_mutex);
    m_values.insert(key, QJsonObject{{kDataKey, QString::fromLatin1(value.toBase64())}});
    persist();
}

void UserDefaults::setBool(const QString &key, bool value)
{
    std::lock_guard lock(m_mutex);
    m_values.insert(key, value);
    persist();
}

void UserDefaults::setString(const QString &key, const QString &value)
{
    std::lock_guard lock(m_mutex);
    m_values.insert(key, value);
    persist();
}

void UserDefaults::remove(const QString &key)
{
    std::lock_guard lock(m_mutex);
    if (!m_values.contains(key))
        return;
    m_values.remove(key);
    persist();
}
