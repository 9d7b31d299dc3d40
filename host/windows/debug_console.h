#pragma once
// A console of the program's own for its output while it runs under a debugger.

namespace tarvo::host {

// Opens a new console and points standard output and standard error (of the runtime and of
// the engine library) at it; does nothing when no console can be opened.
void OpenDebugConsole();

}  // namespace tarvo::host
