import QtQuick
import Tarvo.Screens
import Tarvo.Ui

// The update prompt and the download overlay over the whole window, above the pages and the modal
// sheets; each takes the keys while it is shown. The update's own dialogs come above them.
Item {
    id: layer

    objectName: "update-layer"

    required property WindowUpdateViews views

    visible: layer.views.prompts.length > 0 || layer.views.overlays.length > 0 || layer.views.dialogs.depth > 0

    Repeater {
        model: layer.views.overlays

        delegate: UpdateProgressOverlay {
            required property QtObject modelData

            anchors.fill: parent
            controller: modelData
            Component.onCompleted: forceActiveFocus()
        }
    }
    Repeater {
        model: layer.views.prompts

        delegate: UpdatePromptDialog {
            required property QtObject modelData

            anchors.fill: parent
            controller: modelData
            Component.onCompleted: forceActiveFocus()
        }
    }
    ModalLayer {
        anchors.fill: parent
        presenter: layer.views.dialogs
    }
}
