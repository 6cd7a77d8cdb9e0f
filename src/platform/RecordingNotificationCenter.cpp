#include "platform/RecordingNotificationCenter.h"

void RecordingNotificationCenter::requestAuthorization(AuthorizationHandler handler)
{
    ++authorizationRequests;
    handler(grantAuthorization, authorizationError);
}

void RecordingNotificationCenter::add(const NotificationRequest &request, CompletionHandler handler)
{
    if (!refusal.isEmpty()) {
        handler(refusal);
        return;
    }
    delivered.append(request);
    handler(QString());
}
