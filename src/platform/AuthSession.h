#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The signed-in user as the auth API describes it.
struct AuthUser
{
    // The user's UUID as canonical upper-case text, the form the program keeps.
    QString id;
    std::optional<QString> email;
    // Free-form data about the user (for a Google account "full_name" and
    // "avatar_url"): a map from text to JSON values.
    QJsonObject userMetadata;
    // The whole user object as it came, kept so the stored session is complete.
    QJsonObject json;

    // Reads a user object; nothing when it has no "id" text.
    static std::optional<AuthUser> fromJson(const QJsonObject &object);
};

// A session of the auth API: the access token that authorises requests, the
// refresh token that renews it, and the user.
struct AuthSession
{
    QString accessToken;
    QString refreshToken;
    QString tokenType;
    qint64 expiresIn = 0; // seconds, as granted
    qint64 expiresAt = 0; // seconds since the Unix epoch
    AuthUser user;

    // Reads a token reply of the auth API ({"access_token", "refresh_token",
    // "expires_in", "expires_at", "user", ...}). Without "expires_at" the
    // expiry is counted from nowSecs. Nothing when a required part is missing.
    static std::optional<AuthSession> fromJson(const QJsonObject &object, qint64 nowSecs);
    QJsonObject toJson() const;

    // True when the access token expires within marginSecs of nowSecs.
    bool expiresWithin(qint64 marginSecs, qint64 nowSecs) const { return expiresAt - nowSecs <= marginSecs; }
};
