pragma ComponentBehavior: Bound

import QtQuick
import Tessarwind

// The running plain focus sessions below the session card, or an empty state.
Column {
    id: screen

    objectName: "activeSessionsView"
    spacing: 12

    ActiveSessionsModel {
        id: sessions
    }

    EmptyStateView {
        objectName: "emptyState"
        visible: sessions.count === 0
        width: screen.width
        icon: "clock"
        title: "No Active Sessions"
        message: "Start a focus session above to begin blocking distracting sites."
    }

    ListHeading {
        objectName: "heading"
        visible: sessions.count > 0
        text: "Active Sessions"
    }

    Repeater {
        objectName: "cards"
        model: sessions

        FocusSessionCard {
            required property var model

            objectName: "card_" + model.sessionId
            width: screen.width
            blocklists: model.blocklists
            remainingText: model.remainingText
            progress: model.progress
            stakeText: model.stakeText
            hasEnd: true
            onEnd: sessions.endSession(model.sessionId)
        }
    }
}
