#pragma once
// Writes and reads the current user's registry through Wine's (or Windows') own reg.exe, as the
// application does, so the host's restore is tested against what that tool leaves behind.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvo::host::fixture {

inline constexpr wchar_t kRecoveryKeyText[] = L"HKCU\\Software\\Tarvo\\ProxyRecovery";
inline constexpr wchar_t kSettingsKeyText[] = L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Runs reg.exe from the system folder with `arguments`; its exit code, or none when it cannot run.
inline std::optional<DWORD> RunRegExe(const std::vector<std::wstring>& arguments) {
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring program = std::wstring(system) + L"\\reg.exe";
    std::wstring commandLine = L"\"" + program + L"\"";
    for (const std::wstring& argument : arguments) {
        commandLine += L" \"" + argument + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &started)) {
        return std::nullopt;
    }
    WaitForSingleObject(started.hProcess, 60000);
    DWORD code = 1;
    GetExitCodeProcess(started.hProcess, &code);
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return code;
}

inline void RegDeleteKeyText(const wchar_t* key) {
    RunRegExe({L"delete", key, L"/f"});
}

// A value of HKCU's Internet Settings as (type, data), or none when it does not exist.
struct RegistryData {
    DWORD type = 0;
    std::wstring text;
    DWORD number = 0;
};

inline std::optional<RegistryData> ReadSetting(const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0, KEY_READ,
                      &key) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    BYTE buffer[2048] = {};
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    RegistryData data;
    const LSTATUS status = RegQueryValueExW(key, name, nullptr, &data.type, buffer, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return std::nullopt;
    }
    if (data.type == REG_DWORD) {
        data.number = *reinterpret_cast<const DWORD*>(buffer);
    } else {
        data.text = reinterpret_cast<const wchar_t*>(buffer);
    }
    return data;
}

inline bool RecoveryKeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Tarvo\\ProxyRecovery", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

// Imports a registry file with reg.exe (one run writes every value).
inline bool RegImport(const std::wstring& content) {
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + L"tarvo-test-" + std::to_wstring(GetCurrentProcessId()) + L".reg";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const std::wstring text = L"\uFEFF" + content;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
    const bool imported = RunRegExe({L"import", path}) == DWORD{0};
    DeleteFileW(path.c_str());
    return imported;
}

// A snapshot as the application writes it for a system-proxy connection that saved a disabled
// proxy with the server "proxy.home:3128" and no bypass list, with the client's own values in
// the settings; `recoveryLines` replace or add values of the snapshot.
inline bool WriteSystemProxyConnection(const std::wstring& recoveryLines = {}) {
    return RegImport(
        L"Windows Registry Editor Version 5.00\r\n\r\n"
        L"[-HKEY_CURRENT_USER\\Software\\Tarvo\\ProxyRecovery]\r\n\r\n"
        L"[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\r\n"
        L"\"ProxyEnable\"=dword:00000001\r\n"
        L"\"ProxyServer\"=\"127.0.0.1:20809\"\r\n"
        L"\"ProxyOverride\"=\"<local>\"\r\n\r\n"
        L"[HKEY_CURRENT_USER\\Software\\Tarvo\\ProxyRecovery]\r\n"
        L"\"ProxyEnablePresent\"=dword:00000001\r\n"
        L"\"ProxyEnableType\"=\"REG_DWORD\"\r\n"
        L"\"ProxyEnableValue\"=\"0x0\"\r\n"
        L"\"ProxyServerPresent\"=dword:00000001\r\n"
        L"\"ProxyServerType\"=\"REG_SZ\"\r\n"
        L"\"ProxyServerValue\"=\"proxy.home:3128\"\r\n"
        L"\"ProxyOverridePresent\"=dword:00000000\r\n"
        L"\"Tracked\"=dword:00000001\r\n"
        L"\"Active\"=dword:00000001\r\n"
        L"\"ExpectedProxyEnable\"=dword:00000001\r\n"
        L"\"ExpectedProxyServer\"=\"127.0.0.1:20809\"\r\n"
        L"\"ExpectedProxyOverride\"=\"<local>\"\r\n" +
        recoveryLines + L"\r\n");
}

}  // namespace tarvo::host::fixture
