#pragma once
// The system URL handler outside Windows: runs xdg-open with the URL as its one argument.

#include "tarvo/plugins/url_launcher_plugin.hpp"

#include <string>

namespace tarvo::plugins {

// The program is started directly with an argument vector (never through a shell) and
// detached, so no one waits for the browser it starts. `open` is true once the program runs.
class XdgOpenUrlOpener final : public UrlOpener {
public:
    // `program` is looked up in PATH unless it contains a slash.
    explicit XdgOpenUrlOpener(std::string program = "xdg-open");
    bool open(const std::string& url) override;

private:
    std::string _program;
};

}  // namespace tarvo::plugins
