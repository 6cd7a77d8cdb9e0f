#include "support/StandinBackendFixture.h"
#include "support/TestDefaults.h"

#include "platform/AuthSessionStore.h"
#include "platform/UserDefaults.h"

bool StandinBackendFixture::startBackend()
{
    m_home = std::make_unique<TempHome>();
    TestDefaults::reset();
    // The key named outright, so the service and the stand-in agree on it.
    m_standin
        = std::make_unique<BackendStandin>(QStringList {"--anon-key", BackendStandin::defaultAnonKey()});
    if (!m_standin->start())
        return false;
    BackendSettings settings;
    settings.projectUrl = QUrl(m_standin->baseUrl());
    settings.publishableKey = BackendStandin::defaultAnonKey();
    m_backend = std::make_unique<SupabaseService>(settings, std::make_unique<MemoryAuthSessionStore>());
    return true;
}

void StandinBackendFixture::stopBackend()
{
    m_backend.reset();
    m_standin.reset();
    TestDefaults::reset();
    m_home.reset();
}
