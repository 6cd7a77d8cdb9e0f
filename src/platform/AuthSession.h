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
    // Seconds since the Unix epoch by this machine's clock: the moment the
    // token came plus its lifetime. The reply's own "expires_at" is told by
    // the server's clock; a machine clock running ahead of it would find
    // every token expired as it arrives and renew it before every request.
    // (A session stored by earlier versions holds the server's expiry.)
    qint64 expiresAt = 0;
    AuthUser user;

    // Reads a token reply of the auth API ({"access_token", "refresh_token",
    // "expires_in", "user", ...}) that came at receivedSecs. Its expiry is
    // counted from then; only a reply without "expires_in" keeps its
    // "expires_at". Nothing when a required part is missing.
    static std::optional<AuthSession> fromTokenReply(const QJsonObject &object, qint64 receivedSecs);
    // Reads a session as toJson() stored it, its expiry as stored.
    static std::optional<AuthSession> fromStored(const QJsonObject &object, qint64 nowSecs);
    QJsonObject toJson() const;

    // True when the access token is to be renewed before use: it expires
    // within marginSecs of nowSecs (a short-lived one at half its life), or
    // more than its whole lifetime is left, which only a clock set back since
    // it came (or an expiry told by another clock) can show.
    bool needsRefresh(qint64 marginSecs, qint64 nowSecs) const;
};
