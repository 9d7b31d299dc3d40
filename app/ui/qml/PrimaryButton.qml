import QtQuick
import Tarvo.Ui

// The main action of a view: filled in the tone (the accent, or a danger tone for a destructive
// confirmation) with a dark label.
ActionButton {
    kind: "primary"
}
