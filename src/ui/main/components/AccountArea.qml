import QtQuick
import QtQuick.Controls.Basic
import Tessarwind

// The header's account area: e-mail and Google sign-in while signed out;
// the avatar, the first name and "Sign Out" while signed in.
Item {
    id: area

    required property MainContentModel model

    objectName: "accountArea"
    implicitWidth: model.isAuthenticated ? signedIn.implicitWidth : signedOut.implicitWidth
    implicitHeight: model.isAuthenticated ? signedIn.implicitHeight : signedOut.implicitHeight

    Row {
        id: signedOut

        visible: !area.model.isAuthenticated
        spacing: 8

        // Opens the e-mail sheet on its sign-in page.
        AbstractButton {
            id: emailButton

            objectName: "signInWithEmailButton"
            leftPadding: 12
            rightPadding: 12
            topPadding: 6
            bottomPadding: 6
            text: "Sign in with Email"
            onClicked: {
                area.model.showLogin = true;
                area.model.showingAuth = true;
            }

            contentItem: Row {
                spacing: 6

                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "envelope"
                    pointSize: 12
                    color: "white"
                }

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: emailButton.text
                    color: "white"
                    font.pointSize: 12
                    font.weight: Font.DemiBold
                }
            }
            background: Rectangle {
                radius: 8
                color: Qt.rgba(1, 1, 1, 0.15)
            }
        }

        AbstractButton {
            id: signInButton

            objectName: "signInWithGoogleButton"
            leftPadding: 12
            rightPadding: 12
            topPadding: 6
            bottomPadding: 6
            text: "Sign in with Google"
            onClicked: area.model.signInWithGoogle()

            contentItem: Row {
                spacing: 6

                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "globe"
                    pointSize: 12
                    color: Colors.primary
                }

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: signInButton.text
                    color: Colors.primary
                    font.pointSize: 12
                    font.weight: Font.DemiBold
                }
            }
            background: Rectangle {
                radius: 8
                color: "white"
            }
        }
    }

    Row {
        id: signedIn

        visible: area.model.isAuthenticated
        spacing: 8

        Item {
            objectName: "avatar"
            anchors.verticalCenter: parent.verticalCenter
            width: 30
            height: 30

            AvatarImage {
                id: picture

                objectName: "avatarImage"
                anchors.fill: parent
                source: area.model.avatarUrl
            }

            Icon {
                objectName: "avatarSymbol"
                anchors.fill: parent
                visible: !picture.ready
                name: "person.circle.fill"
                pointSize: 22.5
                color: Qt.rgba(1, 1, 1, 0.7)
            }
        }

        Text {
            objectName: "firstName"
            anchors.verticalCenter: parent.verticalCenter
            // A name or e-mail address of any length leaves room for the title.
            width: Math.min(implicitWidth, 240)
            visible: area.model.hasUser
            text: area.model.firstName
            elide: Text.ElideRight
            color: Qt.rgba(1, 1, 1, 0.9)
            font.pointSize: 12
            font.weight: Font.Medium
        }

        AbstractButton {
            id: signOutButton

            objectName: "signOutButton"
            anchors.verticalCenter: parent.verticalCenter
            leftPadding: 12
            rightPadding: 12
            topPadding: 6
            bottomPadding: 6
            text: "Sign Out"
            onClicked: area.model.signOut()

            contentItem: Text {
                text: signOutButton.text
                color: "white"
                font.pointSize: 12
                font.weight: Font.Medium
            }
            background: Rectangle {
                radius: 8
                color: Qt.rgba(1, 1, 1, 0.15)
            }
        }
    }
}
