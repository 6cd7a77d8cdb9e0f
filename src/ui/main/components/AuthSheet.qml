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
    // Escape closes the sheet also before a field has focus.
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 0
    // Kept inside the window: a shorter window shortens the sheet, whose
    // card then scrolls.
    margins: 0
    visible: model.showingAuth
    onClosed: model.showingAuth = false

    background: Rectangle {
        radius: 12
        color: "white"
        border.color: Colors.gray200
    }

    contentItem: Loader {
        id: form

        // The loaded page, sign-in or sign-up.
        readonly property AuthPage page: item as AuthPage

        objectName: "authSheetForm"
        active: sheet.model.showingAuth
        source: sheet.model.authSheetSource
        onLoaded: {
            item.isPresented = Qt.binding(() => sheet.model.showingAuth);
            item.showLogin = Qt.binding(() => sheet.model.showLogin);
            // The page's work closes or switches the sheet through the
            // window's model, also when it ends after the page is gone.
            if ("sheet" in item)
                item.sheet = sheet.model;
        }

        AbstractButton {
            id: closeButton

            objectName: "closeSheetButton"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 8
            z: 1
            padding: 4
            onClicked: sheet.close()
            contentItem: Icon {
                name: "xmark"
                pointSize: 9
                color: "white"
            }
            background: Rectangle {
                radius: height / 2
                color: Qt.rgba(1, 1, 1, closeButton.hovered ? 0.25 : 0.12)
            }
            Accessible.name: "Close"

            HoverHandler {
                cursorShape: Qt.PointingHandCursor
            }
        }

        Connections {
            target: form.page
            ignoreUnknownSignals: true

            function onIsPresentedChanged() {
                sheet.model.showingAuth = form.page.isPresented;
            }

            function onShowLoginChanged() {
                sheet.model.showLogin = form.page.showLogin;
            }
        }
    }
}
