#pragma once

// The start of a program that outlives the one starting it, on Windows: Qt-free, so it builds and
// is tested in the plain Win32 lane.

#include <string>
#include <vector>

namespace tarvo::platforms {

// The command line that Windows programs split back into `program` and `arguments`.
[[nodiscard]] std::wstring windowsCommandLine(const std::wstring &program, const std::vector<std::wstring> &arguments);

// Starts `program` with `arguments` in `folder`, detached from this process: in a process group of
// its own, without a console window and without standard streams, and without inheriting any of
// this process's handles (CreateProcess's inheritance is off, so no open file, pipe or event of an
// elevated program reaches it). Throws std::system_error when it cannot be started.
void startWithoutInheritedHandles(const std::wstring &program, const std::vector<std::wstring> &arguments,
                                  const std::wstring &folder);

} // namespace tarvo::platforms
