import QtQuick
import Tarvo.Ui

// A text action of the sign-in form ("Forgot password?", the mode toggle): the shared text button
// in the accent colour, muted while disabled.
ActionButton {
    id: root

    required property string fieldName

    objectName: root.fieldName
    kind: "text"
}
