#pragma once

#include "services/SupabaseService.h"
#include "support/BackendStandin.h"
#include "support/TempHome.h"

#include <memory>

// For test classes that talk to the backend stand-in: a temporary home with
// fresh user defaults, a started stand-in, and a SupabaseService pointed at
// it with its publishable key and sessions kept in memory.
class StandinBackendFixture
{
protected:
    // From init(): QVERIFY(startBackend()).
    bool startBackend();
    // From cleanup(), once whatever uses m_backend is gone.
    void stopBackend();

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<BackendStandin> m_standin;
    std::unique_ptr<SupabaseService> m_backend;
};
