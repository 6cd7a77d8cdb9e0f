#pragma once

#include "ui/main/SessionStarter.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class AppState;

// What every session form shares: the chosen blocklists and stake, the
// stake selection that lapses when its stake is no longer offered, and the
// one start sequence (SessionStarter). Each form starts again from its
// initial values whenever the window builds it.
class SessionForm : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    // Names of the chosen blocklists, in the order they were chosen.
    Q_PROPERTY(QStringList selectedBlocklists READ selectedBlocklists WRITE setSelectedBlocklists NOTIFY
                   selectedBlocklistsChanged)
    // The chosen stake's id; empty for none.
    Q_PROPERTY(QString selectedStakeId READ selectedStakeId WRITE setSelectedStakeId NOTIFY selectedStakeIdChanged)

public:
    ~SessionForm() override;

    QStringList selectedBlocklists() const { return m_selectedBlocklists; }
    void setSelectedBlocklists(const QStringList &names);
    QString selectedStakeId() const { return m_selectedStakeId; }
    void setSelectedStakeId(const QString &id);

signals:
    void selectedBlocklistsChanged();
    void selectedStakeIdChanged();

protected:
    explicit SessionForm(QObject *parent = nullptr);

    AppState &state() const { return m_state; }

    // The start sequence with this form's stake; on success the stake
    // selection is cleared and the stored session answered.
    template <typename Session>
    std::optional<Session> startSession(const std::optional<HistoryEntry> &history,
                                        const std::function<Session()> &build)
    {
        std::optional<Session> started = m_starter.start<Session>(m_selectedStakeId, history, build);
        if (started)
            setSelectedStakeId(QString());
        return started;
    }

private:
    void dropLapsedStake();

    AppState &m_state;
    SessionStarter m_starter;
    QStringList m_selectedBlocklists;
    QString m_selectedStakeId;
};
