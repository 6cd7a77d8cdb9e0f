#include "platform/BackendError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace {

QString stringOf(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

QString codeOf(const QJsonObject &object)
{
    // The auth API sends "error_code" beside a numeric "code"; the REST API a
    // text "code" such as "23505" or "PGRST116".
    QString code = stringOf(object, "error_code");
    if (code.isEmpty())
        code = stringOf(object, "code");
    if (code.isEmpty())
        code = stringOf(object, "error");
    return code;
}

} // namespace

BackendError::BackendError(Kind kind, QString message, int httpStatus, QString code)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_httpStatus(httpStatus)
    , m_code(std::move(code))
{ }

BackendError BackendError::beforeSending() const
{
    if (m_kind == Kind::SessionMissing)
        return *this;
    return BackendError(Kind::NotSent, m_message, m_httpStatus, m_code);
}

BackendError BackendError::fromHttpReply(int status, const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        const QJsonObject object = document.object();
        QString message;
        for (const char *key : {"msg", "message", "error_description", "error"}) {
            message = stringOf(object, key);
            if (!message.isEmpty())
                break;
        }
        if (!message.isEmpty()) {
            const QString details = stringOf(object, "details");
            if (!details.isEmpty() && details != message)
                message += QStringLiteral(" (") + details + QLatin1Char(')');
            const QString hint = stringOf(object, "hint");
            if (!hint.isEmpty())
                message += QStringLiteral(" Hint: ") + hint;
            return BackendError(Kind::Http, message, status, codeOf(object));
        }
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        text.clear();
    text = text.trimmed();
    if (text.size() > 300)
        text = text.left(300) + QStringLiteral("…");
    QString message = QStringLiteral("HTTP %1").arg(status);
    if (!text.isEmpty())
        message += QStringLiteral(": ") + text;
    return BackendError(Kind::Http, message, status);
}
