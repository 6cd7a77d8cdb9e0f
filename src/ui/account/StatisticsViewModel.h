#pragma once

#include "app/SessionHistory.h"
#include "ui/main/KeyedRowsModel.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class AppState;

// The Statistics tab: totals, the 14-day chart of focus minutes, the
// finished sessions per type and the blocklists they named most. Whenever
// AppState publishes a change (its per-second tick included) the figures are
// brought up to the local store and the day, so what a synchronisation brings
// in shows within a second. The figures are counted off the main thread:
// until the first count is back the screen shows that they are being
// counted (isCounting), and after a change it shows the last count until the
// next is back. Each showing starts one synchronisation with the backend,
// which nothing waits for.
class StatisticsViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // No count of the history is back yet: the figures' texts are
    // placeholders, and no section says it is empty.
    Q_PROPERTY(bool isCounting READ isCounting NOTIFY figuresChanged)
    Q_PROPERTY(QString sessionsCompleted READ sessionsCompleted NOTIFY figuresChanged)
    Q_PROPERTY(QString totalFocusTime READ totalFocusTime NOTIFY figuresChanged)
    Q_PROPERTY(QString completionRate READ completionRate NOTIFY figuresChanged)
    Q_PROPERTY(QString currentStreak READ currentStreak NOTIFY figuresChanged)
    Q_PROPERTY(QString stakesReturned READ stakesReturned NOTIFY figuresChanged)
    Q_PROPERTY(QString stakesForfeited READ stakesForfeited NOTIFY figuresChanged)
    Q_PROPERTY(bool hasChartData READ hasChartData NOTIFY figuresChanged)
    // Fourteen days, oldest first: minutes, and a label on every second day
    // counted back from today (empty on the others).
    Q_PROPERTY(QVariantList chartMinutes READ chartMinutes NOTIFY figuresChanged)
    Q_PROPERTY(QStringList chartLabels READ chartLabels NOTIFY figuresChanged)
    Q_PROPERTY(int chartAxisMax READ chartAxisMax NOTIFY figuresChanged)
    Q_PROPERTY(int chartTickCount READ chartTickCount NOTIFY figuresChanged)
    Q_PROPERTY(bool hasSessionTypes READ hasSessionTypes NOTIFY figuresChanged)
    // Rows: key, label, colorKey (a palette name), count, fraction.
    Q_PROPERTY(KeyedRowsModel *sessionTypes READ sessionTypes CONSTANT)
    Q_PROPERTY(bool hasBlocklistUsage READ hasBlocklistUsage NOTIFY figuresChanged)
    // Rows: name, sessions ("<n> sessions"); at most six.
    Q_PROPERTY(KeyedRowsModel *blocklistUsage READ blocklistUsage CONSTANT)

public:
    static constexpr int kChartDays = 14;
    static constexpr int kUsageRows = 6;

    // Over the program (UiContext), as the screen makes it.
    explicit StatisticsViewModel(QObject *parent = nullptr);
    StatisticsViewModel(AppState &appState, QObject *parent = nullptr);
    ~StatisticsViewModel() override;

    bool isCounting() const { return m_figures.isCounting; }
    QString sessionsCompleted() const { return m_figures.sessionsCompleted; }
    QString totalFocusTime() const { return m_figures.totalFocusTime; }
    QString completionRate() const { return m_figures.completionRate; }
    QString currentStreak() const { return m_figures.currentStreak; }
    QString stakesReturned() const { return m_figures.stakesReturned; }
    QString stakesForfeited() const { return m_figures.stakesForfeited; }
    bool hasChartData() const { return m_figures.hasChartData; }
    QVariantList chartMinutes() const { return m_figures.chartMinutes; }
    QStringList chartLabels() const { return m_figures.chartLabels; }
    int chartAxisMax() const { return m_figures.chartAxisMax; }
    int chartTickCount() const { return m_figures.chartTickCount; }
    bool hasSessionTypes() const { return m_figures.hasSessionTypes; }
    KeyedRowsModel *sessionTypes() const { return m_sessionTypes; }
    bool hasBlocklistUsage() const { return m_figures.hasBlocklistUsage; }
    KeyedRowsModel *blocklistUsage() const { return m_blocklistUsage; }

    // Brings every figure up to the store and the clock.
    Q_INVOKABLE void refresh();

    // What a figure shows while it is being counted.
    static constexpr const char *kCountingText = "\u2013";

    // 0 → "0m", 90 → "1h 30m", 120 → "2h"; hours never become days.
    static QString formatMinutes(qint64 minutes);

signals:
    void figuresChanged();

private:
    struct Figures
    {
        bool isCounting = false;
        QString sessionsCompleted;
        QString totalFocusTime;
        QString completionRate;
        QString currentStreak;
        QString stakesReturned;
        QString stakesForfeited;
        bool hasChartData = false;
        QVariantList chartMinutes;
        QStringList chartLabels;
        int chartAxisMax = 0;
        int chartTickCount = 0;
        bool hasSessionTypes = false;
        bool hasBlocklistUsage = false;

        bool operator==(const Figures &) const = default;
    };

    // The figures while nothing is counted yet.
    static Figures countingFigures();
    void show(const Figures &figures, const QList<KeyedRowsModel::Row> &typeRows,
        const QList<KeyedRowsModel::Row> &usageRows);

    SessionHistory m_history;
    KeyedRowsModel *m_sessionTypes;
    KeyedRowsModel *m_blocklistUsage;
    Figures m_figures;
};
