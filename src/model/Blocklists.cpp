#include "model/Blocklists.h"

#include "model/JsonCodec.h"

const Blocklists &defaultBlocklists()
{
    // Bare lower-case hosts: no scheme, no path, no leading "www".
    static const Blocklists lists {
        {QStringLiteral("Social Media"),
            {"facebook.com", "instagram.com", "twitter.com", "x.com", "tiktok.com", "reddit.com",
                "snapchat.com", "linkedin.com", "pinterest.com", "tumblr.com"}},
        {QStringLiteral("Games"),
            {"roblox.com", "store.steampowered.com", "epicgames.com", "chess.com", "miniclip.com", "poki.com",
                "crazygames.com", "kongregate.com"}},
        {QStringLiteral("Entertainment"),
            {"youtube.com", "netflix.com", "twitch.tv", "hulu.com", "disneyplus.com", "primevideo.com",
                "max.com"}},
        {QStringLiteral("Shopping"),
            {"amazon.com", "ebay.com", "etsy.com", "walmart.com", "aliexpress.com", "target.com",
                "bestbuy.com", "temu.com"}},
    };
    return lists;
}

const QSet<QString> &defaultBlocklistNames()
{
    static const QSet<QString> names = [] {
        QSet<QString> set;
        for (auto it = defaultBlocklists().cbegin(); it != defaultBlocklists().cend(); ++it)
            set.insert(it.key());
        return set;
    }();
    return names;
}

QJsonObject blocklistsToJson(const Blocklists &blocklists)
{
    QJsonObject o;
    for (auto it = blocklists.cbegin(); it != blocklists.cend(); ++it)
        o.insert(it.key(), JsonCodec::stringListToJson(it.value()));
    return o;
}

std::optional<Blocklists> blocklistsFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    Blocklists lists;
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        std::optional<QStringList> domains = JsonCodec::stringListFromJson(it.value());
        if (!domains)
            return std::nullopt;
        lists.insert(it.key(), *domains);
    }
    return lists;
}
