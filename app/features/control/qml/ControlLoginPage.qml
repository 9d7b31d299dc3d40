import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tarvo.Ui

// The sign-in screen: a view of the gate's sign-in form in its three modes (sign-in, registration,
// password reset). The pages' top bar with the back control and the brand mark; below it, in a
// centred column of at most 470 that scrolls where the window is short, the title, the trial
// offer (registration) or the subtitle (reset), the mode's fields, the message, the submit button,
// the mode toggle and the version label. What is enabled when, and every text, comes from the form.
Pane {
    id: page

    required property QtObject form
    required property string versionLabel

    objectName: "control-login-page"
    padding: 0
    background: Rectangle {
        color: "#0A1430"
    }

    // Nothing under the screen takes a click meant for it.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
    }

    PageTopBar {
        id: bar

        width: parent.width
        backKey: "control-back-button"
        backLabel: page.form.backLabel
        onBack: page.form.back()
    }

    // The form scrolls below the bar where the window is too short for it, clipped, with a scroll
    // bar that says so.
    Flickable {
        id: scroller

        objectName: "control-login-scroller"
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: column.implicitHeight + 36
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ScrollBar.vertical: ScrollBar {
            objectName: "control-login-scroll-bar"
            // Shown while the form does not fit (not while the page is still being laid out), and
            // gone at once when it fits again: the style fades a bar that was on out over seconds.
            policy: scroller.height > 0 && scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn
                                                                                    : ScrollBar.AlwaysOff
        }

        Column {
            id: column

            x: (parent.width - width) / 2
            y: 12
            width: Math.min(page.width - 32, 470)
            // The registration and reset forms hold more fields: closer together, their submit
            // button stays on a 780-pixel window.
            spacing: page.form.registerMode || page.form.resetMode ? 12 : 18

            Label {
                objectName: "control-login-title"
                width: parent.width
                text: page.form.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 26
                font.weight: Font.DemiBold
            }

            TrialOfferBanner {
                width: parent.width
                visible: page.form.hasTrialOffer
                offerText: page.form.trialOfferText
                detailText: page.form.trialOfferDetail
            }

            PlainLabel {
                objectName: "control-login-subtitle"
                width: parent.width
                visible: page.form.resetMode
                text: page.form.subtitle
                wrapMode: Text.Wrap
                color: "#91A1C6"
            }

            ControlTextField {
                id: usernameField

                width: parent.width
                fieldName: "control-username-field"
                label: page.form.usernameLabel
                hint: page.form.usernameHint
                text: page.form.username
                field.enabled: page.form.actionsEnabled
                field.inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhPreferLowercase
                onEdited: text => page.form.editUsername(text)
                onAccepted: (page.form.resetMode ? emailField : passwordField).field.forceActiveFocus()
            }

            ControlTextField {
                id: passwordField

                width: parent.width
                visible: !page.form.resetMode
                fieldName: "control-password-field"
                label: page.form.passwordLabel
                hint: page.form.passwordHint
                text: page.form.password
                field.enabled: page.form.fieldsEnabled
                field.echoMode: TextInput.Password
                field.passwordCharacter: "•"
                field.inputMethodHints: Qt.ImhSensitiveData | Qt.ImhHiddenText | Qt.ImhNoPredictiveText
                                        | Qt.ImhNoAutoUppercase
                onEdited: text => page.form.password = text
                onAccepted: {
                    if (page.form.registerMode) {
                        emailField.field.forceActiveFocus();
                    } else {
                        page.form.submit();
                    }
                }
            }

            ControlTextButton {
                fieldName: "control-forgot-password-button"
                visible: !page.form.registerMode && !page.form.resetMode
                enabled: page.form.actionsEnabled
                text: page.form.forgotPasswordLabel
                onClicked: page.form.forgotPassword()
            }

            ControlTextField {
                id: emailField

                width: parent.width
                visible: page.form.registerMode || page.form.resetMode
                fieldName: "control-email-field"
                label: page.form.emailLabel
                hint: page.form.emailHint
                text: page.form.email
                field.enabled: page.form.actionsEnabled
                field.inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                onEdited: text => page.form.editEmail(text)
                onAccepted: codeField.field.forceActiveFocus()
            }

            // The code field with its send button beside it, level with the input, where the
            // field's hint and the button's label both fit their half; the button under the field
            // on a narrow window.
            Item {
                id: codeRow

                readonly property real half: (width - 10) / 2
                readonly property bool sideBySide: sendCodeButton.implicitWidth <= codeRow.half
                                                   && codeField.field.implicitWidth <= codeRow.half

                width: parent.width
                height: sideBySide ? codeField.implicitHeight : codeField.implicitHeight + 10 + sendCodeButton.height
                visible: emailField.visible

                ControlTextField {
                    id: codeField

                    anchors.left: parent.left
                    anchors.right: codeRow.sideBySide ? sendCodeButton.left : parent.right
                    anchors.rightMargin: codeRow.sideBySide ? 10 : 0
                    fieldName: "control-email-code-field"
                    label: page.form.codeLabel
                    hint: page.form.codeHint
                    text: page.form.code
                    field.enabled: page.form.fieldsEnabled
                    field.maximumLength: 6
                    field.inputMethodHints: Qt.ImhDigitsOnly | Qt.ImhNoPredictiveText
                    onEdited: text => page.form.code = text
                    onAccepted: {
                        if (page.form.resetMode) {
                            newPasswordField.field.forceActiveFocus();
                        }
                    }
                }
                SecondaryButton {
                    id: sendCodeButton

                    objectName: "control-send-email-code-button"
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: codeField.field.height
                    width: codeRow.sideBySide ? Math.max(implicitWidth, 120) : parent.width
                    enabled: page.form.sendCodeEnabled
                    text: page.form.sendCodeLabel
                    onClicked: page.form.sendCode()
                }
            }

            PlainLabel {
                objectName: "control-code-status"
                width: parent.width
                visible: emailField.visible && page.form.codeSent
                text: page.form.codeStatus
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: ({danger: "#FF9C9C", warning: "#FFC46B", success: "#8EE6B0"})[page.form.codeStatusTone] ?? "#91A1C6"
            }

            ControlTextField {
                id: newPasswordField

                width: parent.width
                visible: page.form.resetMode
                fieldName: "control-new-password-field"
                label: page.form.newPasswordLabel
                hint: page.form.passwordHint
                text: page.form.newPassword
                field.enabled: page.form.fieldsEnabled
                field.echoMode: TextInput.Password
                field.passwordCharacter: "•"
                field.inputMethodHints: Qt.ImhSensitiveData | Qt.ImhHiddenText | Qt.ImhNoPredictiveText
                                        | Qt.ImhNoAutoUppercase
                onEdited: text => page.form.newPassword = text
                onAccepted: confirmPasswordField.field.forceActiveFocus()
            }

            ControlTextField {
                id: confirmPasswordField

                width: parent.width
                visible: page.form.resetMode
                fieldName: "control-confirm-password-field"
                label: page.form.confirmPasswordLabel
                hint: page.form.passwordHint
                text: page.form.confirmPassword
                field.enabled: page.form.fieldsEnabled
                field.echoMode: TextInput.Password
                field.passwordCharacter: "•"
                field.inputMethodHints: Qt.ImhSensitiveData | Qt.ImhHiddenText | Qt.ImhNoPredictiveText
                                        | Qt.ImhNoAutoUppercase
                onEdited: text => page.form.confirmPassword = text
                onAccepted: page.form.submit()
            }

            PlainLabel {
                objectName: "control-reset-help"
                width: parent.width
                visible: page.form.resetMode
                text: page.form.resetHelp
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: "#91A1C6"
            }

            Rectangle {
                objectName: "control-form-message-panel"
                visible: page.form.hasMessage
                width: parent.width
                height: message.implicitHeight + 24
                radius: 10
                color: page.form.messageIsSuccess ? "#2626a269" : "#26e5484d"
                border.color: page.form.messageIsSuccess ? "#8026a269" : "#80e5484d"

                Label {
                    id: message

                    objectName: "control-form-message"
                    anchors.fill: parent
                    anchors.margins: 12
                    verticalAlignment: Text.AlignVCenter
                    text: page.form.message
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: page.form.messageIsSuccess ? "#8ee6b0" : "#ff9c9c"
                }
            }

            PrimaryButton {
                objectName: "control-submit-button"
                width: parent.width
                enabled: page.form.actionsEnabled
                // While the sign-in runs, the label gives way to the spinner.
                busy: page.form.submitting
                busyKey: "control-submit-spinner"
                text: page.form.submitting ? "" : page.form.submitLabel
                onClicked: page.form.submit()
            }

            ControlTextButton {
                anchors.horizontalCenter: parent.horizontalCenter
                fieldName: "control-toggle-mode-button"
                enabled: page.form.actionsEnabled
                text: page.form.toggleModeLabel
                onClicked: page.form.toggleMode()
            }

            AppVersionLabel {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: page.versionLabel
            }
        }
    }
}
