#pragma once

class AlertPresenter;
class BlockingService;
class NotificationService;
class SessionManager;
class StatisticsService;
class StorageService;
class SupabaseService;

// What the composition root hands AppState and the pieces it is made of.
struct AppServices
{
    SessionManager &sessions;
    StorageService &storage;
    StatisticsService &statistics;
    SupabaseService &backend;
    BlockingService &blocking;
    NotificationService &notifications;
    AlertPresenter &alerts;
};
