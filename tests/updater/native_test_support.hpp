// Helpers for tests that start real programs: where the test programs and the stub release are,
// the test's own environment, and whether a process (not necessarily our child) still runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "tarvo/update/handover_contract.hpp"

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on
#else
#include <signal.h>
#include <stdlib.h>
#endif

namespace tarvo::updater::testing {

inline std::filesystem::path TestProgramFolder() {
#ifdef _WIN32
  std::wstring buffer(32768, L'\0');
  buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
  return std::filesystem::path(buffer).parent_path();
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

inline std::filesystem::path StubReleaseProgram() {
  return TestProgramFolder() / "stub_release" / update::kHostProgramName;
}

// Sets a variable of this process's environment, or removes it.
inline void SetEnvironment(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  const std::wstring wideName = std::filesystem::path(name).wstring();
  SetEnvironmentVariableW(wideName.c_str(),
                          value ? std::filesystem::path(*value).wstring().c_str() : nullptr);
#else
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

// Whether the process runs; a zombie that nobody collects has ended.
inline bool ProcessRuns(std::uint32_t id) {
#ifdef _WIN32
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return false;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
#else
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t end = line.rfind(')');
  return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
#endif
}

// Waits for a process that was told to end; whether it ended within the limit.
inline bool WaitUntilGone(std::uint32_t id, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (ProcessRuns(id)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline void KillProcess(std::uint32_t id) {
#ifdef _WIN32
  if (const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id); process != nullptr) {
    TerminateProcess(process, 1);
    CloseHandle(process);
  }
#else
  (void)kill(static_cast<pid_t>(id), SIGKILL);
#endif
}

// The ids the stub release wrote ("<own id> <child id>"), waiting for them up to the limit.
inline std::optional<std::pair<std::uint32_t, std::uint32_t>> ReadStubIds(
    const std::filesystem::path& file, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::ifstream in(file);
    std::uint32_t own = 0;
    std::uint32_t child = 0;
    if (in >> own >> child) return std::pair(own, child);
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tarvo::updater::testing
