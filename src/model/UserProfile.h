#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// The signed-in user, built from the backend after sign-in and kept
// locally until sign-out.
struct UserProfile
{
    QString id;
    QString email; // empty when the account has none
    std::optional<QString> displayName;
    std::optional<QString> avatarURL;
    qint64 trialCreditsCents = 0;
    QDateTime createdAt; // when this profile value was built

    // The first word of the display name (split at spaces only), else the
    // part of the e-mail address before the "@"; the whole text when
    // splitting leaves nothing.
    QString firstName() const;

    QJsonObject toJson() const;
    static std::optional<UserProfile> fromJson(const QJsonValue &value);

    bool operator==(const UserProfile &) const = default;
};
