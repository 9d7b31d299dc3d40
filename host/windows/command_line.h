#pragma once
// The command-line arguments that the host hands to the application entry.

#include <string>
#include <vector>

namespace tarvo::host {

// Splits `commandLine` by the Windows rules, drops the program name and converts every other
// argument to UTF-8. Empty when the line cannot be split.
std::vector<std::string> SplitCommandLineArguments(const wchar_t* commandLine);

// The arguments of this process's own command line.
std::vector<std::string> ReadCommandLineArguments();

}  // namespace tarvo::host
