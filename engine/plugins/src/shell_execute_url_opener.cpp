#include "tarvo/plugins/url_launcher_plugin.hpp"

#include <windows.h>
#include <shellapi.h>

#include <limits>

namespace tarvo::plugins {
namespace {

// Opens the URL with its registered handler through the shell's "open" verb.
class ShellExecuteUrlOpener final : public UrlOpener {
public:
    bool open(const std::string& url) override {
        if (url.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
            return false;
        }
        const int size = static_cast<int>(url.size());
        const int wideSize = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, url.data(), size, nullptr, 0);
        if (wideSize <= 0) {
            return false;
        }
        std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, url.data(), size, wide.data(), wideSize);
        const HINSTANCE result = ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        // ShellExecuteW reports success as a value greater than 32.
        return reinterpret_cast<INT_PTR>(result) > 32;
    }
};

}  // namespace

std::unique_ptr<UrlOpener> makeSystemUrlOpener() {
    return std::make_unique<ShellExecuteUrlOpener>();
}

}  // namespace tarvo::plugins
