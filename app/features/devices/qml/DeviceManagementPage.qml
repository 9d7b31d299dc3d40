import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tarvo.Ui
import Tarvo.Devices

// The device management page: the pages' top bar with back, title and refresh; one list, pulled
// down to refresh, with the slot summary, the quota notice or the error panel, and the rows; in
// recovery mode the continue button below it.
Page {
    id: page

    required property DeviceManagementPageState controller

    objectName: "device-management-page"
    Material.theme: Material.Dark
    background: Rectangle {
        color: "#0A1430"
    }

    ColumnLayout {
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width, 470)
        spacing: 0

        PageTopBar {
            Layout.fillWidth: true
            title: page.controller.title
            backKey: "device-management-back"
            backLabel: page.controller.backTooltip
            backEnabled: page.controller.backEnabled
            onBack: page.controller.back()
            trailing: Component {
                DeviceBarButton {
                    objectName: "device-management-refresh"
                    icon.source: page.controller.refreshSpinning ? "" : "qrc:/qt/qml/Tarvo/Devices/icons/refresh.svg"
                    tip: page.controller.refreshText
                    enabled: !page.controller.busy
                    onClicked: page.controller.refresh()

                    BusyIndicator {
                        objectName: "device-management-refresh-spinner"
                        anchors.centerIn: parent
                        width: 22
                        height: 22
                        padding: 0
                        visible: page.controller.refreshSpinning
                        running: visible
                    }
                }
            }
        }

        ListView {
            id: list

            // Whether the user left the list at its top. The header grows once a load has ended
            // (the quota notice, an error) while the list keeps its rows in place, which would
            // push the top of the header out of view.
            property bool shownFromTop: true

            objectName: "device-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            boundsBehavior: Flickable.DragOverBounds
            model: page.controller.devices
            // A drag that ends well past the top refreshes, unless the page is busy.
            onDragEnded: {
                if (list.verticalOvershoot < -64)
                    page.controller.refresh()
            }
            onMovementEnded: list.shownFromTop = list.atYBeginning
            onOriginYChanged: {
                if (list.shownFromTop)
                    list.positionViewAtBeginning()
            }

            header: ColumnLayout {
                width: ListView.view.width
                spacing: 14

                Item {
                    Layout.preferredHeight: 2
                }
                DeviceQuotaSummary {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    visible: page.controller.quotaSummaryShown
                    controller: page.controller
                }
                Rectangle {
                    objectName: "device-quota-notice"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    implicitHeight: noticeText.implicitHeight + 24
                    visible: page.controller.quotaNoticeShown
                    radius: 14
                    readonly property bool success: page.controller.quotaNoticeTone === "success"
                    color: success ? "#1F3B2E" : "#3D321A"
                    border.color: success ? "#3FA66B" : "#D9A441"

                    PlainLabel {
                        id: noticeText

                        objectName: "device-quota-notice-text"
                        anchors.fill: parent
                        anchors.margins: 12
                        verticalAlignment: Text.AlignVCenter
                        wrapMode: Text.Wrap
                        text: page.controller.quotaNoticeText
                        color: parent.success ? "#8EE0B0" : "#FFD27A"
                    }
                }
                // The error as the other pages show one: a panel tinted in the danger tone with its
                // icon, the text and the retry.
                Rectangle {
                    objectName: "device-error-panel"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    implicitHeight: errorColumn.implicitHeight + 28
                    visible: page.controller.error !== ""
                    radius: 14
                    color: Qt.rgba(1, 0.482, 0.545, 0.10)
                    border.color: Qt.rgba(1, 0.482, 0.545, 0.35)

                    ColumnLayout {
                        id: errorColumn

                        anchors.fill: parent
                        anchors.margins: 14
                        spacing: 12

                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 10

                            Image {
                                Layout.alignment: Qt.AlignTop
                                Layout.preferredWidth: 20
                                Layout.preferredHeight: 20
                                sourceSize: Qt.size(40, 40)
                                source: "qrc:/qt/qml/Tarvo/Ui/icons/error.svg"
                            }
                            PlainLabel {
                                objectName: "device-error"
                                Layout.fillWidth: true
                                wrapMode: Text.Wrap
                                text: page.controller.error
                                color: "#FFD5DB"
                            }
                        }
                        SecondaryButton {
                            objectName: "device-error-refresh"
                            Layout.alignment: Qt.AlignHCenter
                            Layout.preferredWidth: Math.max(implicitWidth, 160)
                            text: page.controller.refreshText
                            enabled: !page.controller.busy
                            onClicked: page.controller.refresh()
                        }
                    }
                }
                PlainLabel {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    visible: page.controller.listContent === "devices"
                    text: page.controller.registeredHeading
                    font.pixelSize: 13
                    font.bold: true
                    color: "#9FB0D6"
                }
                BusyIndicator {
                    objectName: "device-list-loading"
                    Layout.alignment: Qt.AlignHCenter
                    visible: page.controller.listContent === "loading"
                    running: visible
                }
                PlainLabel {
                    objectName: "device-empty"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    visible: page.controller.listContent === "empty"
                    horizontalAlignment: Text.AlignHCenter
                    text: page.controller.emptyText
                    color: "#9FB0D6"
                }
            }

            delegate: DeviceRow {
                width: ListView.view.width
                controller: page.controller
            }
        }

        PrimaryButton {
            objectName: "device-continue-login"
            Layout.fillWidth: true
            Layout.margins: 16
            visible: page.controller.recovering
            enabled: page.controller.continueEnabled
            busy: page.controller.continuing
            text: page.controller.continueText
            onClicked: page.controller.continueLogin()
        }
    }
}
