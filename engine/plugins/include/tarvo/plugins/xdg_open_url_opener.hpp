#pragma once
// The system URL handler outside Windows: runs xdg-open with the URL as its one argument.

#include "tarvo/plugins/url_launcher_plugin.hpp"

#include <chrono>
#include <string>

namespace tarvo::plugins {

// The program is started directly with an argument vector (never through a shell) and
// detached. `open` tells the program's exit status: true when it ends with 0 within the limit,
// false when it cannot run or fails. A program still running at the limit (one that waits for
// the browser it started) counts as opened, and no one waits for it any longer.
class XdgOpenUrlOpener final : public UrlOpener {
public:
    static constexpr std::chrono::milliseconds kDefaultExitLimit{3000};

    // `program` is looked up in PATH unless it contains a slash.
    explicit XdgOpenUrlOpener(std::string program = "xdg-open",
                              std::chrono::milliseconds exitLimit = kDefaultExitLimit);
    bool open(const std::string& url) override;

private:
    std::string _program;
    std::chrono::milliseconds _exitLimit;
};

}  // namespace tarvo::plugins
