import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tarvo.Ui
import "qrc:/tarvo/app"

// The layers of the main window around one view under test: the view, the pushed pages, the modal
// sheets and dialogs, and the notices.
Page {
    id: host

    required property PageNavigator navigator
    required property ModalPresenter modals
    required property QtObject notices

    Material.theme: Material.Dark
    Material.accent: Material.LightBlue
    font.family: "Segoe UI"

    Loader {
        id: content

        objectName: "screen-under-test"
        anchors.fill: parent
    }
    PageLayer {
        anchors.fill: parent
        navigator: host.navigator
    }
    ModalLayer {
        anchors.fill: parent
        presenter: host.modals
    }
    NoticeOverlay {
        anchors.fill: parent
        host: host.notices
    }

    function showView(url, properties) {
        content.setSource(url, properties)
        return content.status === Loader.Ready
    }
}
