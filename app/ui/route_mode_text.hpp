#pragma once

#include "domain/connection/connection_modes.hpp"
#include "ui/app_text_context.hpp"

#include <QString>

namespace tarvo::ui {

// The texts that show a route mode in the interface language of a view.
class RouteModeText {
public:
    RouteModeText(AppTextContext text, connection::ConnectionRouteMode mode) : _text(text), _mode(mode) {}

    // "Smart routing" or "Global proxy".
    [[nodiscard]] QString label() const;
    // What the mode sends through the node.
    [[nodiscard]] QString description() const;

private:
    AppTextContext _text;
    connection::ConnectionRouteMode _mode;
};

} // namespace tarvo::ui
