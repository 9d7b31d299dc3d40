/*
 * Splits a Windows command line by the system's own quoting rules and returns the arguments as
 * UTF-8.
 */
#include "command_line.h"

#include "utf8.h"

#include <windows.h>
#include <shellapi.h>

namespace tarvo::host {

std::vector<std::string> SplitCommandLineArguments(const wchar_t* commandLine) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(commandLine, &count);
    if (arguments == nullptr) {
        return {};
    }
    std::vector<std::string> utf8;
    // Starts at 1 because the first entry is the program's name.
    for (int i = 1; i < count; ++i) {
        utf8.push_back(ToUtf8(arguments[i]));
    }
    LocalFree(arguments);
    return utf8;
}

std::vector<std::string> ReadCommandLineArguments() {
    return SplitCommandLineArguments(GetCommandLineW());
}

}  // namespace tarvo::host
