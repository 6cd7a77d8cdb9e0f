/*
 * Random tokens and ids, base64url, SHA-256 hex, PBKDF2 password hashes and HS256 JWTs.
 * hashPassword writes the "pbkdf2-sha256$iterations$salt$key" string that verifyPassword parses.
 * signJwt and verifyJwt both take the HMAC over the base64url header and payload joined by a dot,
 * and both compare secrets through constantTimeEquals.
 */
#include "Crypto.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QUuid>

namespace Crypto {

// Each byte is one bounded(256) draw from the system generator.
QByteArray randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    auto *gen = QRandomGenerator::system();
    for (int i = 0; i < count; ++i)
        out[i] = char(gen->bounded(256));
    return out;
}

// The text is unpadded base64url, so 32 bytes give 43 characters.
QString randomToken(int bytes)
{
    return QString::fromLatin1(base64Url(randomBytes(bytes)));
}

QString newUuid()
{
    // Lowercase with no braces, in the 36-character dashed form.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

QByteArray base64Url(const QByteArray &data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray sha256Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// Only a length difference returns early; otherwise every byte is visited and differences are
// ORed, so the time does not depend on where the first mismatch lies.
bool constantTimeEquals(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QString hashPassword(const QString &password, int iterations)
{
    // A fresh 16-byte salt per call makes the same password hash to different strings.
    const QByteArray salt = randomBytes(16);
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, password.toUtf8(), salt, iterations, 32);
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(key.toBase64()));
}

bool verifyPassword(const QString &password, const QString &stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256"))
        return false;
    bool ok = false;
    // The iteration count is read from the stored string, so a hash made with another
    // passwordIterations setting still verifies.
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    // The derived length follows the stored key, 32 bytes for strings written by hashPassword.
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, password.toUtf8(), salt, iterations, expected.size());
    return constantTimeEquals(key, expected);
}

QByteArray signJwt(const QJsonObject &claims, const QByteArray &secret)
{
    const QJsonObject header {{"alg", "HS256"}, {"typ", "JWT"}};
    const QByteArray signingInput = base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
        + base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray signature
        = QMessageAuthenticationCode::hash(signingInput, secret, QCryptographicHash::Sha256);
    return signingInput + '.' + base64Url(signature);
}

JwtError verifyJwt(const QByteArray &token, const QByteArray &secret, qint64 nowSeconds, QJsonObject *claims)
{
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        return JwtError::Malformed;
    const auto decode = [](const QByteArray &part) {
        return QByteArray::fromBase64(part, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    QJsonParseError err;
    const QJsonDocument header = QJsonDocument::fromJson(decode(parts[0]), &err);
    if (err.error != QJsonParseError::NoError || !header.isObject())
        return JwtError::Malformed;
    // Only HS256: a token naming "none" or another algorithm is refused.
    if (header.object().value("alg").toString() != QLatin1String("HS256"))
        return JwtError::BadSignature;
    // The HMAC is recomputed over the encoded parts exactly as received, not over re-serialized
    // JSON.
    const QByteArray expected
        = QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], secret, QCryptographicHash::Sha256);
    if (!constantTimeEquals(base64Url(expected), parts[2]))
        return JwtError::BadSignature;
    const QJsonDocument payload = QJsonDocument::fromJson(decode(parts[1]), &err);
    if (err.error != QJsonParseError::NoError || !payload.isObject())
        return JwtError::Malformed;
    const QJsonObject c = payload.object();
    const QJsonValue exp = c.value("exp");
    // A missing or non-numeric exp counts as expired, and so does an exp equal to now. The
    // signature is checked before this.
    if (!exp.isDouble() || qint64(exp.toDouble()) <= nowSeconds)
        return JwtError::Expired;
    // claims may be null and is filled only when every check passes.
    if (claims)
        *claims = c;
    return JwtError::None;
}

} // namespace Crypto
