/*
 * Picks the text keys for a route mode: `global` has its own pair, and any other value gets the
 * smart texts.
 */
#include "ui/route_mode_text.hpp"

namespace tarvo::ui {

using connection::ConnectionRouteMode;

QString RouteModeText::label() const {
    return _text.t(_mode == ConnectionRouteMode::global ? QStringLiteral("global") : QStringLiteral("smart"));
}

QString RouteModeText::description() const {
    return _text.t(_mode == ConnectionRouteMode::global ? QStringLiteral("global_detail")
                                                        : QStringLiteral("smart_detail"));
}

} // namespace tarvo::ui
