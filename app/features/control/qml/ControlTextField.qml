import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// One field of the sign-in form: its label above, the hint inside, a filled background and a
// rounded outline that is stronger while focused and fainter while disabled.
Column {
    id: root

    required property string fieldName
    required property string label
    property alias hint: input.placeholderText
    property alias text: input.text
    property alias field: input

    signal edited(string text)
    signal accepted()

    spacing: 6

    Label {
        text: root.label
        textFormat: Text.PlainText
        font.pixelSize: 13
        opacity: input.enabled ? 0.85 : 0.5
    }

    TextField {
        id: input

        objectName: root.fieldName
        width: root.width
        leftPadding: 14
        rightPadding: 14
        topPadding: 12
        bottomPadding: 12
        selectByMouse: true
        // The hint reads on the field's fill (the style's faint default does not).
        placeholderTextColor: "#8C9BBF"
        inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        onTextEdited: root.edited(text)
        onAccepted: root.accepted()

        background: Rectangle {
            radius: 10
            color: Qt.rgba(1, 1, 1, input.enabled ? 0.06 : 0.03)
            border.width: input.activeFocus ? 2 : 1
            border.color: input.activeFocus ? input.Material.accentColor
                                            : Qt.rgba(1, 1, 1, input.enabled ? 0.24 : 0.1)
        }
    }
}
