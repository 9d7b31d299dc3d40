// A child for the job tests. "spawn <file>": starts a copy of itself that only waits, writes that
// grandchild's process id into <file>, then waits itself. "wait": waits a minute.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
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
        // Written under another name and renamed, so the reader never sees half a number.
        const std::string partial = std::string(argv[2]) + ".partial";
        FILE *file = std::fopen(partial.c_str(), "w");
        if (!file) {
            return 3;
        }
        std::fprintf(file, "%lu", grandchild.dwProcessId);
        std::fclose(file);
        MoveFileA(partial.c_str(), argv[2]);
    } else if (argc != 2 || std::strcmp(argv[1], "wait") != 0) {
        return 1;
    }
    Sleep(60'000);
    return 0;
}
