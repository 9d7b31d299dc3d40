import QtQuick
import Tarvo.Ui
import QtQuick.Controls

// The one text element of every view: server, link and system texts never render markup.
Label {
    textFormat: Text.PlainText
}
