import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessarwind

// The e-mail sheet's sign-in page.
AuthPage {
    id: root

    // The window's model of the sheet, which the page's work closes or
    // switches even when it ends after the page is gone.
    property alias sheet: vm.sheet

    objectName: "loginView"
    showLogin: true
    implicitWidth: 500
    // Taller than 600 when a banner needs the room.
    implicitHeight: Math.max(600, fittingHeight)
    subtitle: "Sign in to your account"

    LoginViewModel {
        id: vm

        objectName: "loginViewModel"
    }

    AuthBanner {
        objectName: "errorBanner"
        visible: vm.hasError
        text: vm.errorMessage
    }

    GoogleButton {
        objectName: "googleButton"
        onClicked: vm.signInWithGoogle()
    }

    OrDivider {}

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 16

        AuthField {
            objectName: "emailField"
            label: "Email"
            placeholder: "Enter your email"
            text: vm.email
            onEdited: text => vm.email = text
        }

        AuthField {
            objectName: "passwordField"
            label: "Password"
            placeholder: "Enter your password"
            secret: true
            text: vm.password
            onEdited: text => vm.password = text
        }
    }

    SubmitButton {
        objectName: "loginButton"
        text: "Login"
        busy: vm.isLoading
        enabled: !vm.isLoading
        onClicked: vm.login()
    }

    SwitchLink {
        objectName: "signUpLink"
        question: "Don't have an account?"
        linkText: "Sign up"
        onClicked: vm.showSignUp()
    }
}
