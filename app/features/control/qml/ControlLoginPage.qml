import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qt5Compat.GraphicalEffects
import Tarvo.Ui

// The sign-in screen: a view of the gate's sign-in form. The bar with the back control and the
// brand mark, the title, the username and password fields, the message, the submit button and the
// version label, in a centred column of at most 470.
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

            ControlTextField {
                id: usernameField

                width: parent.width
                fieldName: "control-username-field"
                label: page.form.usernameLabel
                hint: page.form.usernameHint
                text: page.form.username
                field.enabled: page.form.fieldsEnabled
                field.inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhPreferLowercase
                onEdited: text => page.form.username = text
                onAccepted: passwordField.field.forceActiveFocus()
            }

            ControlTextField {
                id: passwordField

                width: parent.width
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
                onAccepted: page.form.submit()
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
                    objectName: "control-submit-button"
                    anchors.fill: parent
                    highlighted: true
                    enabled: !page.form.submitting
                    Material.foreground: "#0A1430"
                    font.capitalization: Font.MixedCase
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    text: page.form.submitting ? "" : page.form.submitLabel
                    onClicked: page.form.submit()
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

            AppVersionLabel {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: page.versionLabel
            }
        }
    }
}
