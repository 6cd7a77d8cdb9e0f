#pragma once

#include "Database.h"
#include "Http.h"
#include "platform/BackendSettings.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The publishable key that the program's client uses unless told otherwise:
// the program's own compiled-in default, so the two never drift apart.
inline constexpr const char *kDefaultAnonKey = BackendSettings::kDefaultPublishableKey;

struct Config
{
    quint16 port = 54321;
    QString dbPath; // empty: a private in-memory database
    QString anonKey = QString::fromLatin1(kDefaultAnonKey);
    QString serviceKey; // empty: the test-only routes are off
    QByteArray jwtSecret; // empty: one kept in the database
    int tokenLifetimeSeconds = 3600;
    // A used refresh token sent again this soon still answers a session.
    int refreshTokenReuseIntervalSeconds = 10;
    bool confirmSignups = false;
    int passwordIterations = 100000;
    int requestLogEntries = 1000; // the latest requests GET /__standin/requests lists
    QString siteUrl = QStringLiteral("tessarwind://auth/callback");
    QStringList redirectAllowList = {QStringLiteral("tessarwind://*"), QStringLiteral("http://127.0.0.1:*"),
        QStringLiteral("http://localhost:*")};
};

// Who a request speaks for, read from its Authorization header.
struct Caller
{
    enum class Kind
    {
        None,
        Anon,
        User,
        Invalid,
        Expired
    };
    Kind kind = Kind::None;
    QString userId;
    QString sessionId;
    QJsonObject claims;

    bool isUser() const { return kind == Kind::User; }
};

struct Context
{
    Config config;
    Database db;
    QString baseUrl; // http://127.0.0.1:<port>
};
