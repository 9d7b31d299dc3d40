import QtQuick

// A view made from its file when first shown, then kept: it is active while visible and once it
// has made its item. The file is loaded by name, with `viewProperties`, so that the engine loads
// its imports (and the plug-ins behind them) only when it is first shown; also when it is shown
// from the start.
Loader {
    id: loader

    // Absolute: Qt.resolvedUrl of a file beside the one that uses the loader.
    required property url view
    property var viewProperties: ({})

    function _load() {
        if (loader.active && loader.status === Loader.Null)
            loader.setSource(loader.view, loader.viewProperties)
    }

    active: visible || status === Loader.Ready
    onActiveChanged: _load()
    Component.onCompleted: _load()
}
