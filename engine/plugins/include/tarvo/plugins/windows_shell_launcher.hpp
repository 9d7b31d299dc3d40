#pragma once
// The Windows shell facilities behind the URL opener (Windows builds only).

#include "tarvo/plugins/shell_url_opener.hpp"

#include <memory>

namespace tarvo::plugins {

std::unique_ptr<ShellLauncher> makeWindowsShellLauncher();

}  // namespace tarvo::plugins
