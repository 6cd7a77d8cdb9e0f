#pragma once

#include "model/JsonCodec.h"
#include "platform/BackendClient.h"
#include "platform/Future.h"
#include "platform/Result.h"
#include "services/SupabaseService.h"
#include "services/SupabaseServiceError.h"

#include <QJsonArray>
#include <QObject>
#include <QString>

#include <optional>

// What the table files of SupabaseService share: reading a request's rows,
// where a required column must be there, non-null and of its type.
namespace SupabaseRows {

template <typename T> using Reply = SupabaseService::Reply<T>;
using Error = SupabaseServiceError;

template <typename T> Reply<T> failed(Error error)
{
    return Reply<T>::ready(Result<T, Error>(std::move(error)));
}

using JsonCodec::ObjectReader;

// The first column a row could not be read at, as the reply's failure.
inline std::optional<Error> rowError(const QString &table, const ObjectReader &reader)
{
    if (reader.ok())
        return std::nullopt;
    const std::optional<ObjectReader::Failure> &failure = reader.firstFailure();
    if (!failure)
        return Error::unreadableRow(table, QStringLiteral("a row is not a JSON object"));
    const QLatin1String what = failure->found.isUndefined() ? QLatin1String("is missing")
        : failure->found.isNull()                           ? QLatin1String("is null")
                                                            : QLatin1String("has the wrong type");
    return Error::unreadableRow(table, QStringLiteral("the column \"%1\" %2").arg(failure->key, what));
}

inline std::optional<Error> checkObjects(const QString &table, const QJsonArray &rows)
{
    for (const QJsonValue &row : rows) {
        if (!row.isObject())
            return Error::unreadableRow(table, QStringLiteral("a row is not a JSON object"));
    }
    return std::nullopt;
}

// Runs a table request and hands its rows on, or passes its failure on.
template <typename T, typename OnRows>
Reply<T> withRows(const BackendClient::Reply<QJsonArray> &request, QObject *context, OnRows onRows)
{
    Promise<Result<T, Error>> promise;
    request.then(context, [promise, onRows](const Result<QJsonArray, BackendError> &result) {
        if (!result) {
            promise.resolve(Error::backend(result.error()));
            return;
        }
        onRows(result.value(), promise);
    });
    return promise.future();
}

// The same for a request whose rows must all be JSON objects.
template <typename T, typename OnRows>
Reply<T> withObjects(
    const QString &table, const BackendClient::Reply<QJsonArray> &request, QObject *context, OnRows onRows)
{
    return withRows<T>(
        request, context, [table, onRows](const QJsonArray &rows, const Promise<Result<T, Error>> &promise) {
            if (const auto bad = checkObjects(table, rows)) {
                promise.resolve(*bad);
                return;
            }
            onRows(rows, promise);
        });
}

// Runs a table request and hands its reply on as it came, or passes its
// failure on.
inline Reply<BackendClient::HttpReply> unread(
    const BackendClient::Reply<BackendClient::HttpReply> &request, QObject *context)
{
    Promise<Result<BackendClient::HttpReply, Error>> promise;
    request.then(context, [promise](const Result<BackendClient::HttpReply, BackendError> &reply) {
        if (reply)
            promise.resolve(reply.value());
        else
            promise.resolve(Error::backend(reply.error()));
    });
    return promise.future();
}

// Reads a reply passed on as it came with decode, here.
template <typename T>
Reply<T> decoded(const Reply<BackendClient::HttpReply> &reply, QObject *context,
    Result<T, Error> (*decode)(const BackendClient::HttpReply &))
{
    Promise<Result<T, Error>> promise;
    reply.then(context, [promise, decode](const Result<BackendClient::HttpReply, Error> &result) {
        if (result)
            promise.resolve(decode(result.value()));
        else
            promise.resolve(result.error());
    });
    return promise.future();
}

inline Reply<Nothing> nothingOnSuccess(const BackendClient::Reply<QJsonArray> &request, QObject *context)
{
    return withRows<Nothing>(request, context,
        [](const QJsonArray &, const Promise<Result<Nothing, Error>> &p) { p.resolve(Nothing()); });
}

} // namespace SupabaseRows
