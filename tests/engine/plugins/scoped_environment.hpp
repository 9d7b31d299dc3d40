/*
 * Saves the variable's earlier state on construction and puts it back on destruction, so objects
 * for the same variable must end in reverse order, as nested scopes do. An empty optional means
 * unset, both in what the caller passes and in what is saved.
 */
#pragma once
// Sets or clears one environment variable for the life of the object.

#include <optional>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace tarvo::plugins::test {

class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, std::optional<std::string> value) : _name(std::move(name)), _old(get(_name)) {
        set(_name, value);
    }
    ~ScopedEnvironment() { set(_name, _old); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
#if defined(_WIN32)
    // The names and values used by the tests are ASCII.
    static std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
    static std::optional<std::string> get(const std::string& name) {
        wchar_t buffer[32768];
        const DWORD length = GetEnvironmentVariableW(wide(name).c_str(), buffer, 32768);
        if (length == 0) {
            return std::nullopt;
        }
        return std::string(buffer, buffer + length);  // ASCII in these tests
    }
    static void set(const std::string& name, const std::optional<std::string>& value) {
        // The temporary wide strings live until the end of the full expression, so the pointers
        // hold through the call. A null value removes the variable.
        SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
    }
#else
    static std::optional<std::string> get(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    static void set(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
#endif

    // Must stay declared before _old: members are initialised in declaration order, and _old is
    // looked up through _name because the name parameter has already been moved from.
    std::string _name;
    std::optional<std::string> _old;
};

}  // namespace tarvo::plugins::test
