#include "stand_in/stand_in_control_gate.hpp"

#include <utility>

namespace tarvo::app {

StandInControlGate::StandInControlGate(Inputs inputs, QObject *parent) : QObject(parent), _inputs(std::move(inputs)) {
    // Without a sign-in page there is nothing to show when the shell asks for sign-in.
    _shell = _inputs.buildShell(std::nullopt, [](bool, const std::optional<QString> &) {}, true, this);
}

} // namespace tarvo::app
