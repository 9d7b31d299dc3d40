// A child for the job and start tests. "spawn <file>": starts a copy of itself that only waits,
// writes that grandchild's process id into <file>, then waits itself. "wait": waits a minute.
// "handle <value> <file>": writes into <file> whether the handle <value> (as its parent saw it)
// is open in this process, "inherited" or "not inherited", and ends.
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Writes `text` into `path` under another name first, so the reader never sees half of it.
bool writeAtOnce(const char *path, const char *text) {
    const std::string partial = std::string(path) + ".partial";
    FILE *file = std::fopen(partial.c_str(), "w");
    if (!file) {
        return false;
    }
    std::fputs(text, file);
    std::fclose(file);
    return MoveFileA(partial.c_str(), path) != 0;
}

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "handle") == 0) {
        const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(argv[2], nullptr, 10)));
        DWORD flags = 0;
        return writeAtOnce(argv[3], GetHandleInformation(handle, &flags) ? "inherited" : "not inherited") ? 0 : 3;
    }
    if (argc == 3 && std::strcmp(argv[1], "spawn") == 0) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command = std::wstring(L"\"") + self + L"\" wait";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION grandchild{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &grandchild)) {
            return 2;
        }
        if (!writeAtOnce(argv[2], std::to_string(grandchild.dwProcessId).c_str())) {
            return 3;
        }
    } else if (argc != 2 || std::strcmp(argv[1], "wait") != 0) {
        return 1;
    }
    Sleep(60'000);
    return 0;
}
