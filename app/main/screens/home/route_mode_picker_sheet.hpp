#pragma once

#include "main/screens/app_section.hpp"
#include "ui/screen_controller.hpp"

#include "ui/modal_presenter.hpp"

#include <QColor>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace tarvo::app {

// The icon and colour that stand for a route mode wherever it is shown.
[[nodiscard]] QString routeModeIcon(RouteMode mode);
[[nodiscard]] QColor routeModeColor(RouteMode mode);

// The sheet that offers the route modes, the current one selected. Tapping a mode closes the sheet
// with it (the selected one included); the result is the mode's number in `RouteMode`.
class RouteModePickerSheet : public ui::ScreenController {
    Q_OBJECT
    QML_NAMED_ELEMENT(RouteModePickerSheetController)
    QML_UNCREATABLE("Opened by the home screen.")
    Q_CLASSINFO("view", "qrc:/qt/qml/Tarvo/Screens/RouteModePickerSheet.qml")
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    // One map per mode, in the order smart, global: mode, key, label, description, icon, color,
    // selected.
    Q_PROPERTY(QVariantList options READ options NOTIFY changed)

public:
    RouteModePickerSheet(const ui::LanguageScope *language, ui::ModalPresenter &presenter, RouteMode current);

    [[nodiscard]] QString title() const { return t(QStringLiteral("routes_title")); }
    [[nodiscard]] QString subtitle() const { return t(QStringLiteral("routes_subtitle")); }
    [[nodiscard]] QVariantList options() const;

    Q_INVOKABLE void choose(int mode);

private:
    ui::ModalPresenter &_presenter;
    RouteMode _current;
};

} // namespace tarvo::app
