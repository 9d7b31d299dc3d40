import QtQuick
import Tarvo.Screens
import Tarvo.Ui

// A caption and its value: side by side (one share to two, 5 apart) when `inline`, else the
// caption 3 above the value. Each is one line, cut with an ellipsis. The card sets `inline` for
// all its summaries at once, from whether each caption fits its share (`captionFitsInline`).
Item {
    id: summary

    required property var metrics
    required property string caption
    required property string value
    property string valueKey: ""
    property bool inline: summary.metrics.summaryInline
    readonly property bool captionFitsInline: captionLabel.implicitWidth <= (summary.width - 5) / 3

    implicitHeight: summary.inline ? Math.max(captionLabel.implicitHeight, valueLabel.implicitHeight)
                                   : captionLabel.implicitHeight + 3 + valueLabel.implicitHeight

    PlainLabel {
        id: captionLabel

        objectName: summary.valueKey + "-caption"
        width: summary.inline ? (summary.width - 5) / 3 : summary.width
        anchors.verticalCenter: summary.inline ? parent.verticalCenter : undefined
        text: summary.caption
        color: "#91A1C6"
        font.pixelSize: summary.metrics.summaryCaptionSize
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    PlainLabel {
        id: valueLabel

        objectName: summary.valueKey
        x: summary.inline ? captionLabel.width + 5 : 0
        y: summary.inline ? (summary.height - height) / 2 : captionLabel.implicitHeight + 3
        width: summary.inline ? summary.width - captionLabel.width - 5 : summary.width
        text: summary.value
        color: "#F2F6FF"
        font.bold: true
        font.pixelSize: summary.metrics.summaryValueSize
        elide: Text.ElideRight
        maximumLineCount: 1
    }
}
