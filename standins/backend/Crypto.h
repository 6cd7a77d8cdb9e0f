#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Tokens, hashes and the HS256 access tokens of the stand-in.
namespace Crypto {

QByteArray randomBytes(int count);
// URL-safe random text of `bytes` random bytes (base64url, no padding).
QString randomToken(int bytes);
QString newUuid(); // lower-case, as the hosted service writes its ids
QByteArray base64Url(const QByteArray &data);
QByteArray sha256Hex(const QByteArray &data);
bool constantTimeEquals(const QByteArray &a, const QByteArray &b);

// Salted PBKDF2-HMAC-SHA256: "pbkdf2-sha256$<iterations>$<salt>$<hash>".
QString hashPassword(const QString &password, int iterations);
bool verifyPassword(const QString &password, const QString &stored);

QByteArray signJwt(const QJsonObject &claims, const QByteArray &secret);

enum class JwtError
{
    None,
    Malformed,
    BadSignature,
    Expired
};
// Checks form, algorithm (HS256 only) and signature, then `exp` against `now`.
JwtError verifyJwt(const QByteArray &token, const QByteArray &secret, qint64 nowSeconds, QJsonObject *claims);

} // namespace Crypto
