import QtQuick
import Tarvo.Ui

// A second action beside or below the main one: outlined in the tone, the label in the tone.
ActionButton {
    kind: "secondary"
}
