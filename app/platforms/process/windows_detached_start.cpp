#include "platforms/process/windows_detached_start.hpp"

#include <winsock2.h>
#include <windows.h>

#include <system_error>

namespace tarvo::platforms {
namespace {

// One argument as the start-up code of Windows programs reads it back: quoted when it is empty or
// holds a blank or a quote; backslashes doubled only where they precede a quote.
void appendArgument(std::wstring &line, const std::wstring &argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

} // namespace

std::wstring windowsCommandLine(const std::wstring &program, const std::vector<std::wstring> &arguments) {
    // The program's own name is read up to the closing quote, without escapes; a path holds no quote.
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring &argument : arguments) {
        line += L' ';
        appendArgument(line, argument);
    }
    return line;
}

void startWithoutInheritedHandles(const std::wstring &program, const std::vector<std::wstring> &arguments,
                                  const std::wstring &folder) {
    std::wstring line = windowsCommandLine(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &started)) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateProcessW");
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
}

} // namespace tarvo::platforms
