/*
 * Supplies the icon and colour of a route mode and the option list of the picker sheet, then
 * closes the sheet with the number of the chosen mode. `options` and `choose` must use the same
 * cast of `RouteMode`, since the number given out by the one is what the other checks.
 */
#include "main/screens/home/route_mode_picker_sheet.hpp"

#include "ui/route_mode_text.hpp"

namespace tarvo::app {

QString routeModeIcon(RouteMode mode) {
    return mode == RouteMode::smart ? QStringLiteral("sparkle") : QStringLiteral("globe");
}

QColor routeModeColor(RouteMode mode) { return QColor(mode == RouteMode::smart ? 0x83D7FF : 0xAFA6FF); }

RouteModePickerSheet::RouteModePickerSheet(const ui::LanguageScope *language, ui::ModalPresenter &presenter,
                                           RouteMode current)
    : ui::ScreenController(language), _presenter(presenter), _current(current) {}

QVariantList RouteModePickerSheet::options() const {
    QVariantList options;
    for (const RouteMode mode : {RouteMode::smart, RouteMode::global}) {
        const ui::RouteModeText modeText(text(), mode);
        options.append(QVariantMap{
            {QStringLiteral("mode"), static_cast<int>(mode)},
            {QStringLiteral("key"), mode == RouteMode::smart ? QStringLiteral("smart") : QStringLiteral("global")},
            {QStringLiteral("label"), modeText.label()},
            {QStringLiteral("description"), modeText.description()},
            {QStringLiteral("icon"), routeModeIcon(mode)},
            {QStringLiteral("color"), routeModeColor(mode)},
            {QStringLiteral("selected"), mode == _current},
        });
    }
    return options;
}

// The number comes from QML, so anything but the two known modes is ignored and the sheet stays
// open. The receiver can therefore cast the result back to `RouteMode`.
void RouteModePickerSheet::choose(int mode) {
    if (mode == static_cast<int>(RouteMode::smart) || mode == static_cast<int>(RouteMode::global)) {
        _presenter.close(this, mode);
    }
}

} // namespace tarvo::app
