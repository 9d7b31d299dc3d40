#pragma once

#include <QCoro/QCoroTask>

// What a release started by the update helper reads of the hand-over at its start.
namespace tarvo::platforms {

inline constexpr char kUpdateHealthFileVariable[] = "TARVO_UPDATE_HEALTH_FILE";
inline constexpr char kUpdateHealthTokenVariable[] = "TARVO_UPDATE_HEALTH_TOKEN";
inline constexpr char kUpdateRolledBackVariable[] = "TARVO_UPDATE_ROLLED_BACK";

// Confirms the health of a just-installed release: when the environment names a health file and a
// token, and that file lies directly in the system's temporary folder, writes the token into it.
// A file anywhere else is never written; file-system failures are ignored.
QCoro::Task<void> confirmUpdateHealth();

// Whether the update helper has put the previous release back ("TARVO_UPDATE_ROLLED_BACK" is "1").
[[nodiscard]] bool wasWindowsUpdateRolledBack();

} // namespace tarvo::platforms
