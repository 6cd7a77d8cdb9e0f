#pragma once

#include <QString>
#include <QUrl>

// Where the hosted backend project lives and the publishable key that every
// request carries. Both are settings: the environment variables
// TESSARWIND_BACKEND_URL and TESSARWIND_BACKEND_KEY override the compiled-in
// defaults, which point at the local stand-in backend.
struct BackendSettings
{
    // The vendor's publishable-key form: its fixed prefix and 31 characters.
    static constexpr const char *kDefaultPublishableKey = "sb_publishable_TessarwindLocalStandinKey000000";
    static constexpr const char *kDefaultUrl = "http://127.0.0.1:54321";
    static constexpr const char *kUrlVariable = "TESSARWIND_BACKEND_URL";
    static constexpr const char *kKeyVariable = "TESSARWIND_BACKEND_KEY";

    QUrl projectUrl; // scheme, host and port; no path
    QString publishableKey;

    // The defaults, with the environment's overrides. A URL that does not
    // parse to http(s) with a host falls back to the default.
    static BackendSettings fromEnvironment();

    // The project URL followed by a path such as "/rest/v1/stakes".
    QUrl endpoint(const QString &path) const;
};
