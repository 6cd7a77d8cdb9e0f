pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tessarwind

// The e-mail sheet's sign-up page.
AuthPage {
    id: root

    // The window's model of the sheet, which the page's work closes or
    // switches even when it ends after the page is gone.
    property alias sheet: vm.sheet

    objectName: "signupView"
    showLogin: false
    implicitWidth: 500
    implicitHeight: 700
    subtitle: "Create your account"
    scrolls: true

    SignupViewModel {
        id: vm

        objectName: "signupViewModel"
    }

    AuthBanner {
        objectName: "errorBanner"
        visible: vm.hasError
        text: vm.errorMessage
    }

    AuthBanner {
        objectName: "successBanner"
        visible: vm.hasSuccess
        text: vm.successMessage
        tint: "#34c759"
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
            placeholder: "Create a password"
            secret: true
            text: vm.password
            onEdited: text => vm.password = text

            Rectangle {
                objectName: "requirements"
                Layout.fillWidth: true
                implicitHeight: rules.implicitHeight + 24
                radius: 8
                color: Qt.rgba(1, 1, 1, 0.08)

                ColumnLayout {
                    id: rules

                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 4

                    Text {
                        text: "Password must contain:"
                        color: Qt.rgba(1, 1, 1, 0.75)
                        font.pointSize: 11
                        font.weight: Font.DemiBold
                    }

                    ColumnLayout {
                        spacing: 2

                        Repeater {
                            model: [
                                { text: "At least 8 characters", met: vm.hasMinimumLength },
                                { text: "One uppercase letter", met: vm.hasUppercase },
                                { text: "One lowercase letter", met: vm.hasLowercase },
                                { text: "One number", met: vm.hasNumber }
                            ]

                            delegate: RowLayout {
                                id: rule

                                required property var modelData
                                required property int index
                                readonly property bool met: modelData.met

                                objectName: "rule_" + index
                                spacing: 4

                                Icon {
                                    name: parent.met ? "checkmark.circle.fill" : "circle"
                                    pointSize: 10
                                    color: parent.met ? Colors.success : Qt.rgba(1, 1, 1, 0.4)
                                }

                                Text {
                                    text: rule.modelData.text
                                    color: Qt.rgba(1, 1, 1, 0.75)
                                    font.pointSize: 11
                                }
                            }
                        }
                    }
                }
            }
        }

        AuthField {
            objectName: "confirmPasswordField"
            label: "Confirm Password"
            placeholder: "Confirm your password"
            secret: true
            text: vm.confirmPassword
            outline: vm.passwordsMatch ? Qt.rgba(1, 1, 1, 0.2) : Qt.rgba(1, 0.23, 0.19, 0.5)
            onEdited: text => vm.confirmPassword = text
        }
    }

    SubmitButton {
        objectName: "createAccountButton"
        text: "Create Account"
        busy: vm.isLoading
        ready: vm.isFormValid
        enabled: vm.isFormValid && !vm.isLoading
        onClicked: vm.createAccount()
    }

    SwitchLink {
        objectName: "signInLink"
        question: "Already have an account?"
        linkText: "Sign in"
        onClicked: vm.showSignIn()
    }
}
