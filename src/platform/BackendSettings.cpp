#include "platform/BackendSettings.h"

#include "platform/Console.h"

#include <string>

static_assert(std::char_traits<char>::length(BackendSettings::kDefaultPublishableKey) == 46,
    "the publishable key has the vendor's 46-character form");

BackendSettings BackendSettings::fromEnvironment()
{
    BackendSettings settings;
    settings.projectUrl = QUrl(QString::fromLatin1(kDefaultUrl));
    settings.publishableKey = QString::fromLatin1(kDefaultPublishableKey);

    const QString url = qEnvironmentVariable(kUrlVariable).trimmed();
    if (!url.isEmpty()) {
        QUrl parsed(url, QUrl::StrictMode);
        if (parsed.isValid()
            && (parsed.scheme() == QLatin1String("http") || parsed.scheme() == QLatin1String("https"))
            && !parsed.host().isEmpty()) {
            parsed.setPath(QString());
            parsed.setQuery(QString());
            parsed.setFragment(QString());
            settings.projectUrl = parsed;
        } else {
            Console::warning(QStringLiteral("BackendSettings: %1 is not an http(s) address; using %2")
                                 .arg(QLatin1String(kUrlVariable), QLatin1String(kDefaultUrl)));
        }
    }
    const QString key = qEnvironmentVariable(kKeyVariable).trimmed();
    if (!key.isEmpty())
        settings.publishableKey = key;
    return settings;
}

QUrl BackendSettings::endpoint(const QString &path) const
{
    QUrl url = projectUrl;
    url.setPath(path);
    return url;
}
