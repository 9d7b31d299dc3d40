// A stand-in release for real runs of the helper, installed as the host program of a staged or
// installed tree. Started by the helper it appends one line to the file named by
// TARVO_STUB_RECORD ("<release> rolled_back=<value> token=<value>", "-" for unset variables).
// Files in its working folder choose what it does next:
// - "stub-spawn-child": it starts a copy of itself that lingers for a minute, as a core would,
//   and writes "<own id> <child id>" to the record path followed by ".pids";
// - "stub-exit-early": it exits at once;
// - "stub-stay-up": it stays up for a minute instead of exiting.
// Otherwise it confirms its health the way the client does and exits at once. With
// "--client" it only lives briefly, as the client the helper waits for.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on
#else
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

using namespace std::chrono_literals;

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "-";
}

std::string ReleaseName() {
  std::ifstream in("release.txt");
  std::string release;
  std::getline(in, release);
  return release.empty() ? "?" : release;
}

// Starts this program again with "--linger"; its process id, or 0.
unsigned long StartLingeringChild() {
#ifdef _WIN32
  std::wstring program(32768, L'\0');
  program.resize(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
  std::wstring commandLine = L"\"" + program + L"\" --linger";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &started)) {
    return 0;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return started.dwProcessId;
#else
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string linger = "--linger";
  char* argv[] = {program.data(), linger.data(), nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0
             ? static_cast<unsigned long>(pid)
             : 0;
#endif
}

unsigned long OwnId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--client") {
    std::this_thread::sleep_for(300ms);
    return 0;
  }
  if (mode == "--linger") {
    std::this_thread::sleep_for(60s);
    return 0;
  }
  const std::string record = Variable("TARVO_STUB_RECORD");
  if (record != "-") {
    std::ofstream out(record, std::ios::app | std::ios::binary);
    out << ReleaseName() << " rolled_back=" << Variable("TARVO_UPDATE_ROLLED_BACK")
        << " token=" << Variable("TARVO_UPDATE_HEALTH_TOKEN") << "\n";
  }
  if (std::filesystem::exists("stub-spawn-child")) {
    const unsigned long child = StartLingeringChild();
    // Written whole under a temporary name, so a reader never sees half of it.
    const std::string pids = record + ".pids";
    std::ofstream(pids + ".tmp", std::ios::binary) << OwnId() << " " << child;
    std::filesystem::rename(pids + ".tmp", pids);
  }
  if (std::filesystem::exists("stub-exit-early")) return 3;
  if (std::filesystem::exists("stub-stay-up")) {
    std::this_thread::sleep_for(60s);
    return 0;
  }

  const std::string healthFile = Variable("TARVO_UPDATE_HEALTH_FILE");
  const std::string token = Variable("TARVO_UPDATE_HEALTH_TOKEN");
  if (healthFile != "-" && token != "-") {
    std::ofstream(healthFile, std::ios::binary | std::ios::trunc) << token;
  }
  return 0;
}
