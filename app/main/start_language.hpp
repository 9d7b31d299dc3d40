#pragma once

#include "ui/app_language.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tarvo::app {

// The language a development run starts in, so that each language can be looked at without
// changing the user's choice: "--language=ru|zh|en" among the arguments, else the same code in the
// environment variable TARVO_DEV_LANGUAGE. It stands in for the stored preference for this run and
// is never stored. Release builds read neither and answer none; so does an unknown code, with a
// warning.
[[nodiscard]] std::optional<ui::AppLanguage> developmentStartLanguage(const std::vector<std::string> &arguments);

} // namespace tarvo::app
