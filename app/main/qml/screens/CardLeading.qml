import QtQuick
import Tarvo.Screens
import QtQuick.Layouts

// A card's row: the leading view, a fixed 14-pixel gap, then the rest.
RowLayout {
    spacing: 14
}
