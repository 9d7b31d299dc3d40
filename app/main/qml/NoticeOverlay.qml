import QtQuick

// The layer of the in-app notice above the content. The notice itself is created only while one is
// shown, so that a start without notices loads none of its parts.
Item {
    id: overlay

    required property QtObject host

    Loader {
        id: notice

        anchors.fill: parent
        active: overlay.host.shown
        source: "AppNotice.qml"
    }

    Binding {
        target: notice.item
        when: notice.status === Loader.Ready
        property: "host"
        value: overlay.host
    }
}
