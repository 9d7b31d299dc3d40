// Splitting of a Windows command line into arguments by the standard rules: the program name
// ends at the next quote (when it starts with one) or blank; later arguments honour quotes,
// backslashes before quotes and doubled quotes the way the system's own splitter does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::updater {

// Works on UTF-8 (every special character is ASCII). Always yields at least the program name.
std::vector<std::string> SplitWindowsCommandLine(std::string_view commandLine);

}  // namespace tarvo::updater
