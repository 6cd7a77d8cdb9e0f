#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

// One request as the handlers see it: method, decoded path, the query as
// decoded pairs in their order, headers with lower-case names, and the body.
struct Request
{
    QByteArray method;
    QString path;
    QByteArray rawQuery;
    QList<QPair<QString, QString>> query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray &lowerName) const;
    QList<QByteArray> headerValues(const QByteArray &lowerName) const;
    bool hasQuery(const QString &key) const;
    QString queryValue(const QString &key) const;

    // Splits a raw query into pairs: '+' is a space, then percent-decoding,
    // the way form-encoded queries are read by the hosted service.
    static QList<QPair<QString, QString>> parseQuery(const QByteArray &raw);
};

struct Reply
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    void setHeader(const QByteArray &name, const QByteArray &value);

    static Reply json(int status, const QJsonValue &value);
    static Reply raw(int status, const QByteArray &contentType, const QByteArray &body);
    static Reply empty(int status);
    static Reply html(int status, const QString &page);
    static Reply redirect(const QString &location);
};

QByteArray reasonPhrase(int status);
QString htmlEscape(const QString &text);
