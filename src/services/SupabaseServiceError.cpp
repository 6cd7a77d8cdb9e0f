/*
 * Builds the service's errors and derives their user text, domain and code. A backend error keeps
 * its BackendError beside the copied description, so status and kind checks can still reach the
 * client's own failure. The kinds that carry no payload get fixed texts.
 */
#include "services/SupabaseServiceError.h"

SupabaseServiceError SupabaseServiceError::backend(const BackendError &error)
{
    SupabaseServiceError result(Kind::Backend, error.description());
    result.m_backend = error;
    return result;
}

SupabaseServiceError SupabaseServiceError::unreadableRow(const QString &table, const QString &what)
{
    return {Kind::UnreadableRow, QStringLiteral("Unreadable %1 row: %2").arg(table, what)};
}

QString SupabaseServiceError::description() const
{
    switch (m_kind) {
    case Kind::EdgeFunctionError:
        return QStringLiteral("Edge function error: ") + m_payload;
    case Kind::NoDataReturned:
        return QStringLiteral("No data returned from Supabase");
    case Kind::NotAuthenticated:
        return QStringLiteral("User is not authenticated");
    case Kind::StakeChanged:
        return QStringLiteral("The stake was changed or settled elsewhere.");
    case Kind::Backend:
    case Kind::UnreadableRow:
    case Kind::UnreadableJson:
    case Kind::PaymentMethod:
        return m_payload;
    }
    // Reached only for a value outside the listed kinds; the payload is then the fallback.
    return m_payload;
}

QString SupabaseServiceError::domain() const
{
    return m_kind == Kind::PaymentMethod ? QStringLiteral("StripeService")
                                         : QStringLiteral("SupabaseService");
}

int SupabaseServiceError::code() const
{
    if (m_kind == Kind::PaymentMethod)
        return -1;
    // A Backend error made without a BackendError, as stakeNotWritten makes it, has no status and
    // gives 0.
    if (m_kind == Kind::Backend && m_backend)
        return m_backend->httpStatus();
    return 0;
}
