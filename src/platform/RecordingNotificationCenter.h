#pragma once

#include "platform/NotificationCenter.h"

#include <QList>

// A notification centre that keeps what it is given, for tests. It answers at
// once, with what the test set up.
class RecordingNotificationCenter final : public NotificationCenter
{
public:
    void requestAuthorization(AuthorizationHandler handler) override;
    void add(const NotificationRequest &request, CompletionHandler handler) override;

    // The notifications accepted so far, oldest first.
    QList<NotificationRequest> delivered;
    int authorizationRequests = 0;

    // What the next answers say.
    bool grantAuthorization = true;
    QString authorizationError;
    QString refusal; // non-empty: every notification is refused with it
};
