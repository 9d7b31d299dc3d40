import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qt5Compat.GraphicalEffects
import Tarvo.Ui

// The sign-in screen: a view of the gate's sign-in form in its three modes (sign-in, registration,
// password reset). The bar with the back control and the brand mark, the title, the trial offer
// (registration) or the subtitle (reset), the mode's fields, the message, the submit button, the
// mode toggle and the version label, in a centred column of at most 470. What is enabled when,
// and every text, comes from the form.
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

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column

            x: (parent.width - width) / 2
            y: 24
            width: Math.min(page.width - 32, 470)
            spacing: 18

            Row {
                spacing: 10

                ToolButton {
                    objectName: "control-back-button"
                    icon.source: "icons/screens/back.svg"
                    ToolTip.text: page.form.backLabel
                    ToolTip.visible: hovered
                    Accessible.name: page.form.backLabel
                    onClicked: page.form.back()
                }
                Item {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 24
                    height: 24

                    RectangularGlow {
                        anchors.fill: parent
                        glowRadius: 6
                        spread: 0.2
                        color: "#664C80FF"
                        cornerRadius: 12
                    }
                    Image {
                        id: brandIcon

                        objectName: "control-brand-icon"
                        anchors.fill: parent
                        sourceSize: Qt.size(48, 48)
                        source: "assets/branding/tarvo-app-icon.png"
                        layer.enabled: true
                        layer.effect: OpacityMask {
                            maskSource: Rectangle {
                                width: brandIcon.width
                                height: brandIcon.height
                                radius: 7
                            }
                        }
                    }
                }
                Label {
                    anchors.verticalCenter: parent.verticalCenter
                    text: page.form.brandName
                    textFormat: Text.PlainText
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    font.letterSpacing: 2
                }
            }

            Label {
                objectName: "control-login-title"
                width: parent.width
                topPadding: 12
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

            // The code field with its send button beside it, level with the input.
            Item {
                width: parent.width
                height: codeField.implicitHeight
                visible: emailField.visible

                ControlTextField {
                    id: codeField

                    anchors.left: parent.left
                    anchors.right: sendCodeButton.left
                    anchors.rightMargin: 10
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
                Button {
                    id: sendCodeButton

                    objectName: "control-send-email-code-button"
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: codeField.field.height
                    width: Math.min(Math.max(implicitWidth, 120), parent.width / 2)
                    topInset: 0
                    bottomInset: 0
                    enabled: page.form.sendCodeEnabled
                    font.capitalization: Font.MixedCase
                    text: page.form.sendCodeLabel
                    onClicked: page.form.sendCode()

                    contentItem: PlainLabel {
                        text: sendCodeButton.text
                        font: sendCodeButton.font
                        color: sendCodeButton.enabled ? "#F2F6FF" : "#91A1C6"
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                }
            }

            PlainLabel {
                objectName: "control-code-status"
                width: parent.width
                visible: emailField.visible && page.form.codeSent
                text: page.form.codeStatus
                wrapMode: Text.Wrap
                font.pixelSize: 13
                color: "#91A1C6"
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

            // The spinner lies over the disabled button, so it keeps its own colour.
            Item {
                width: parent.width
                height: 48

                Button {
                    id: submitButton

                    objectName: "control-submit-button"
                    anchors.fill: parent
                    highlighted: true
                    enabled: page.form.actionsEnabled
                    font.capitalization: Font.MixedCase
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    text: page.form.submitting ? "" : page.form.submitLabel
                    onClicked: page.form.submit()

                    // Dark on the light accent, so the label reads on the filled button.
                    contentItem: PlainLabel {
                        text: submitButton.text
                        font: submitButton.font
                        color: "#0A1430"
                        opacity: submitButton.enabled ? 1 : 0.6
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                }
                BusyIndicator {
                    objectName: "control-submit-spinner"
                    anchors.centerIn: parent
                    width: 30
                    height: 30
                    Material.accent: "#F2F6FF"
                    visible: page.form.submitting
                    running: visible
                }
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
