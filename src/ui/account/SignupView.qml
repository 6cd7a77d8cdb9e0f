import QtQuick
import Tessarwind

// Stands in for the screen until it is built: the frame loads it in place.
Item {
    objectName: "signupView"

    // Bound to the window's sheet: false closes it; showLogin picks the
    // sign-in (true) or sign-up (false) form.
    property bool isPresented: true
    property bool showLogin: true

    implicitWidth: 480
    implicitHeight: 200

    Text {
        objectName: "placeholderTitle"
        anchors.centerIn: parent
        text: "SignupView"
        color: Colors.gray400
        font.pointSize: 14
        font.weight: Font.Medium
    }
}
