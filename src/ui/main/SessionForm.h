#pragma once

#include "app/SessionStart.h"
#include "ui/main/BlocklistSelection.h"
#include "ui/main/StakeSelection.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class AppState;

// What every session form shares: the blocklist and stake pickers' state
// and the one start sequence (SessionStart, in the app layer). Each form starts again from
// its initial values whenever the window builds it.
class SessionForm : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(BlocklistSelection *blocklists READ blocklists CONSTANT)
    Q_PROPERTY(StakeSelection *stakes READ stakes CONSTANT)

public:
    ~SessionForm() override;

    BlocklistSelection *blocklists() const { return m_blocklists; }
    StakeSelection *stakes() const { return m_stakes; }
    // The chosen names, as the session and its record list them.
    QStringList selectedBlocklists() const { return m_blocklists->selectedNames(); }
    QString selectedStakeId() const { return m_stakes->selectedIdText(); }

protected:
    SessionForm(AppState &appState, QObject *parent);

    AppState &state() const { return m_state; }

    // The start sequence with this form's stake; on success the stake
    // selection is cleared and the stored session answered.
    template <typename Session>
    std::optional<Session> startSession(
        const std::optional<NewHistoryRecord> &history, const std::function<Session()> &build)
    {
        std::optional<Session> started = m_starter.start<Session>(selectedStakeId(), history, build);
        if (started)
            m_stakes->clearSelection();
        return started;
    }

private:
    AppState &m_state;
    SessionStart m_starter;
    BlocklistSelection *m_blocklists;
    StakeSelection *m_stakes;
};
