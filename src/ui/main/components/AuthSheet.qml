import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Tessarwind

// The e-mail sign-in and sign-up sheet: LoginView or SignupView by
// showLogin, each bound to the window's two flags.
Popup {
    id: sheet

    required property MainContentModel model

    objectName: "authSheet"
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 0
    visible: model.showingAuth
    onClosed: model.showingAuth = false

    background: Rectangle {
        radius: 12
        color: "white"
        border.color: Colors.gray200
    }

    contentItem: Loader {
        id: form

        objectName: "authSheetForm"
        active: sheet.model.showingAuth
        source: sheet.model.authSheetSource
        onLoaded: {
            item.isPresented = Qt.binding(() => sheet.model.showingAuth);
            item.showLogin = Qt.binding(() => sheet.model.showLogin);
        }

        Connections {
            target: form.item
            ignoreUnknownSignals: true

            function onIsPresentedChanged() {
                sheet.model.showingAuth = form.item.isPresented;
            }

            function onShowLoginChanged() {
                sheet.model.showLogin = form.item.showLogin;
            }
        }
    }
}
