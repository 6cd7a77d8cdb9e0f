#pragma once

#include <memory>

class AppState;
class SessionManager;
class StorageService;
class TempHome;

// AppState and the services under it, for the rules a view-model applies
// itself: built here in a temporary home, without the program's composition
// root, a window, the backend stand-in or the network settings program. The
// backend address leads nowhere and the sign-in lives in memory; blocking is
// switched through no program at all, so nothing is started and no network
// service is found; notifications are recorded and alerts dismissed.
// Screens that talk to the backend, click through a window or need the
// composition root use AppFixture.
//
//   ViewModelFixture f;            // AppState's whole start-up runs here
//   SignupViewModel page(f.state());
class ViewModelFixture final
{
public:
    ViewModelFixture();
    ~ViewModelFixture();
    ViewModelFixture(const ViewModelFixture &) = delete;
    ViewModelFixture &operator=(const ViewModelFixture &) = delete;

    AppState &state() const;
    SessionManager &engine() const;
    StorageService &storage() const;

    // Backend requests started and not yet over: each is a reply of the
    // backend client's network access manager from the moment it is sent
    // until the event loop has deleted it after its answer.
    int openBackendRequests() const;

private:
    struct Services;

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<Services> m_services;
};
