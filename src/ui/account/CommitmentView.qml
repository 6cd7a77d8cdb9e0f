pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessarwind

// The Commitment tab: the explainer, the card on file, placing a stake, the
// active stakes and the history, as five cards in one scroll. Layout only:
// every decision is the view-model's.
ScrollView {
    id: root
    objectName: "commitmentView"
    clip: true
    contentWidth: availableWidth
    contentHeight: cards.implicitHeight + 48
    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
    background: Rectangle { color: Colors.gray50 }

    CommitmentViewModel { id: viewModel }
    Component.onCompleted: viewModel.appear()

    ColumnLayout {
        id: cards
        x: 24
        y: 24
        width: root.availableWidth - 48
        spacing: 24

        ExplainerCard {}
        PaymentMethodCard { vm: viewModel }
        PlaceStakeCard { vm: viewModel }
        ActiveStakesCard { vm: viewModel }
        CommitmentHistoryCard { vm: viewModel }
    }
}
