#pragma once

#include "platform/BackendError.h"

#include <QString>

#include <optional>

// The backend service's error, with a readable description that the
// screens show as the message to the user.
class SupabaseServiceError final
{
public:
    enum class Kind
    {
        EdgeFunctionError, // "Edge function error: " + payload
        NoDataReturned, // "No data returned from Supabase"
        NotAuthenticated, // "User is not authenticated"
        Backend, // a failure of the backend client, passed on with its own description
        UnreadableRow, // a row without a required column, or of the wrong type
        UnreadableJson, // a payment-function answer that is no JSON object or array
        StakeChanged, // the stakes row no longer says what this device last saw
        PaymentMethod, // the payment function's own refusal to remove a card (domain "StripeService", code
                       // -1)
    };

    // status: the HTTP status the payment function answered with, where it
    // answered with an error status.
    static SupabaseServiceError edgeFunctionError(const QString &text, int status = 0)
    {
        SupabaseServiceError error {Kind::EdgeFunctionError, text};
        error.m_status = status;
        return error;
    }
    static SupabaseServiceError noDataReturned() { return {Kind::NoDataReturned, QString()}; }
    static SupabaseServiceError notAuthenticated() { return {Kind::NotAuthenticated, QString()}; }
    static SupabaseServiceError backend(const BackendError &error);
    static SupabaseServiceError unreadableRow(const QString &table, const QString &what);
    static SupabaseServiceError unreadableJson(const QString &what) { return {Kind::UnreadableJson, what}; }
    static SupabaseServiceError stakeChanged() { return {Kind::StakeChanged, QString()}; }
    // A conditional write of a row still as this device saw it changed
    // nothing, and nothing said why.
    static SupabaseServiceError stakeNotWritten()
    {
        return {Kind::Backend, QStringLiteral("The backend did not change the stake. Try again later.")};
    }
    static SupabaseServiceError paymentMethod(const QString &text) { return {Kind::PaymentMethod, text}; }

    Kind kind() const { return m_kind; }
    QString payload() const { return m_payload; }
    QString description() const;
    // "StripeService" for PaymentMethod, else "SupabaseService".
    QString domain() const;
    // -1 for PaymentMethod; the HTTP status for Backend; else 0.
    int code() const;
    // The error status the backend or the payment function answered with;
    // 0 when none came.
    int httpStatus() const { return m_backend ? m_backend->httpStatus() : m_status; }
    // The request left and no answer came: it may or may not have been
    // carried out. An error answer means it was not.
    bool isLostAnswer() const { return m_backend && m_backend->kind() == BackendError::Kind::Network; }
    // The request never left (no connection, name not found, a time-out
    // before it was written, no session to send it with): it was not
    // carried out.
    bool isNotSent() const
    {
        if (m_kind == Kind::NotAuthenticated)
            return true;
        return m_backend
            && (m_backend->kind() == BackendError::Kind::NotSent
                || m_backend->kind() == BackendError::Kind::SessionMissing);
    }
    // An answer came whose content cannot be read (not what the protocol
    // promises, no data where data was due, a row without its columns): it
    // says nothing sure of what was carried out.
    bool isUnreadableAnswer() const
    {
        switch (m_kind) {
        case Kind::NoDataReturned:
        case Kind::UnreadableRow:
        case Kind::UnreadableJson:
            return true;
        case Kind::Backend:
            return m_backend && m_backend->kind() == BackendError::Kind::InvalidResponse;
        default:
            return false;
        }
    }
    // The database refused a row whose key is taken (unique violation).
    bool isUniqueViolation() const { return m_backend && m_backend->code() == QLatin1String("23505"); }

private:
    SupabaseServiceError(Kind kind, QString payload)
        : m_kind(kind)
        , m_payload(std::move(payload))
    { }

    Kind m_kind;
    QString m_payload;
    std::optional<BackendError> m_backend;
    int m_status = 0;
};
