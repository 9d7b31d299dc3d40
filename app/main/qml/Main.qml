import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tarvo.Screens
import Tarvo.Ui

// The root view: the dark theme and font of every page, the window title, the sign-in gate's page,
// the pages pushed over it, the modal sheets and dialogs, and the notices floating above them all.
Page {
    id: root

    required property QtObject app

    Material.theme: Material.Dark
    Material.accent: Material.LightBlue
    font.family: app.fontFamily

    Binding {
        target: root.Window.window
        when: root.Window.window !== null
        property: "title"
        value: root.app.title
    }

    ControlGatePage {
        anchors.fill: parent
        gate: root.app.gate
        versionLabel: root.app.versionScope.label

        CompactLayout {
            anchors.fill: parent
            controller: root.app.frame
        }
    }

    PageLayer {
        anchors.fill: parent
        navigator: root.app.navigator
    }

    ModalLayer {
        anchors.fill: parent
        presenter: root.app.modals
    }

    // The update views are made while one of them is shown: the first frame holds none of them.
    Loader {
        id: updates

        readonly property QtObject views: root.app.updateViews
        readonly property bool shown: views.prompts.length > 0 || views.overlays.length > 0 || views.dialogs.depth > 0

        anchors.fill: parent
        onShownChanged: load()
        Component.onCompleted: load()

        function load() {
            if (shown) {
                setSource("qrc:/qt/qml/Tarvo/Screens/UpdateLayer.qml", {"views": views});
            } else {
                source = "";
            }
        }
    }

    NoticeOverlay {
        anchors.fill: parent
        host: root.app.notices
    }
}
