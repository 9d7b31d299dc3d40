/*
 * Converts tray actions to and from text through one table that all three functions share; a new
 * action needs a row there and a higher row count.
 */
#include "platforms/tray/tray_bridge.hpp"

#include "base/enums/member_names.hpp"

namespace tarvo::platforms {
namespace {

constexpr MemberNames<TrayAction, 2> actionNames("TrayAction", {{
    {TrayAction::requestExit, "requestExit"},
    {TrayAction::requestToggleConnection, "requestToggleConnection"},
}});

} // namespace

QString trayActionName(TrayAction action) { return actionNames.name(action); }
std::optional<TrayAction> trayActionFromName(const QString &name) { return actionNames.find(name); }
QString trayActionText(TrayAction action) { return actionNames.text(action); }

} // namespace tarvo::platforms
