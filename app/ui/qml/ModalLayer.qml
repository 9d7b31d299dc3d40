import QtQuick
import Tarvo.Ui

// The modal sheets and dialogs over everything but the notices: a dimmed backdrop whose tap
// dismisses the view, and the view at the bottom (sheet) or in the middle (dialog), at most one
// 470-pixel column wide.
Item {
    id: modalLayer

    required property ModalPresenter presenter

    visible: modalLayer.presenter.depth > 0

    Repeater {
        model: modalLayer.presenter

        delegate: Item {
            id: entry

            required property QtObject controller
            required property url view
            required property string kind

            anchors.fill: parent

            Rectangle {
                objectName: "modal-backdrop"
                anchors.fill: parent
                color: "#a0040914"

                MouseArea {
                    anchors.fill: parent
                    onClicked: modalLayer.presenter.dismiss(entry.controller)
                }
            }
            Loader {
                width: Math.min(entry.width - (entry.kind === "dialog" ? 32 : 0), 470)
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: entry.kind === "sheet" ? parent.bottom : undefined
                anchors.verticalCenter: entry.kind === "dialog" ? parent.verticalCenter : undefined
                Component.onCompleted: setSource(entry.view, {"controller": entry.controller})
            }
        }
    }
}
