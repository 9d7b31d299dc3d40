// Real runs of the built TarvoUpdater: it swaps a folder tree in a temporary folder, starts the
// stub release and rolls back when the stub fails. Runs natively on Linux and under Wine in the
// Windows lane, where the helper is started from this (Windows) program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "native_test_support.hpp"
#include "tarvo/update/handover_contract.hpp"

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tarvo::updater::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::EndsWith;

// Binary mode keeps "\r\n" intact on Windows. A file that doesn't exist yet reads as empty text,
// which the polling in records() relies on.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A closing separator adds no empty last line: "a\r\nb\r\n" gives "a" and "b". Text after the last
// separator is kept as a line of its own. The separator must not be empty, or the start would
// never advance.
std::vector<std::string> Lines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t stop = text.find(end, start);
    lines.push_back(text.substr(start, stop - start));
    if (stop == std::string::npos) break;
    start = stop + end.size();
  }
  return lines;
}

// A started program: its id, and its exit code once it ended.
class Process {
 public:
  // Starts the program at once. If that fails, the id stays 0 and wait() returns -1; nothing is
  // thrown.
  Process(const fs::path& program, const std::vector<std::string>& arguments) {
#ifdef _WIN32
    // Windows takes one command line string, so the program comes first here to become the started
    // program's argument 0.
    std::wstring commandLine = Quote(program.wstring());
    for (const std::string& argument : arguments) {
      commandLine += L" " + Quote(fs::path(argument).wstring());
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    if (CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                       nullptr, nullptr, &startup, &started)) {
      CloseHandle(started.hThread);
      // The open process handle also keeps Windows from reusing the id until wait() closes it.
      _handle = started.hProcess;
      _id = started.dwProcessId;
    }
#else
    std::vector<std::string> texts = {program.string()};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers are taken only after the vector is complete, since a later insertion could move
    // the strings. The list must end with a null pointer.
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, texts[0].c_str(), nullptr, nullptr, argv.data(), environ) == 0) {
      _id = static_cast<std::uint32_t>(pid);
    }
#endif
  }
  // A copy would wait for the same process and release it a second time.
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Blocks until the program has ended, so a test that stops at a failed assertion still leaves no
  // started program behind.
  ~Process() { (void)wait(); }

  std::uint32_t id() const { return _id; }

  // The exit code; -1 when the program never started.
  int wait() {
#ifdef _WIN32
    // No handle means never started or already waited for; either way the stored code is returned
    // at once.
    if (_handle == nullptr) return _exitCode;
    WaitForSingleObject(_handle, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(_handle, &code);
    CloseHandle(_handle);
    _handle = nullptr;
    _exitCode = static_cast<int>(code);
#else
    // A code of 0 or more means the process was already collected, and a second waitpid could not
    // find it.
    if (_id == 0 || _exitCode >= 0) return _exitCode;
    int status = 0;
    // A program ended by a signal has no exit code, so the value stays -1.
    if (waitpid(static_cast<pid_t>(_id), &status, 0) > 0 && WIFEXITED(status)) {
      _exitCode = WEXITSTATUS(status);
    }
#endif
    return _exitCode;
  }

 private:
#ifdef _WIN32
  // Standard quoting, so the helper's splitter gives back each argument unchanged.
  static std::wstring Quote(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
  }
  HANDLE _handle = nullptr;
#endif
  std::uint32_t _id = 0;
  int _exitCode = -1;
};

// Builds an installed "old" and a staged "new" release under one unique root folder. Tests alter
// the staged tree or the environment, run the helper, then judge the result by its exit code, the
// folders, the log and the records the stubs wrote.
class RealUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock count keeps folders and tokens of separate tests apart, even if an earlier root
    // could not be removed.
    const std::string unique =
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    root = fs::temp_directory_path() / ("tarvo-updater-real-" + unique);
    token = "rel_1.5.4-" + unique + "-1";
    target = root / "Tarvo";
    staging = root / update::StagingFolderName(token);
    backup = root / update::BackupFolderName(token);
    temp = root / "tmp";
    fs::create_directories(temp);
    stageRelease(target, "old");
    stageRelease(staging, "new");
    // The marker ends with a line break that the token on the command line lacks, and the update
    // is still expected to succeed.
    std::ofstream(staging / update::kTokenMarkerName, std::ios::binary) << token << "\r\n";
    // Set in this process, so the helper and, through it, the releases can inherit it.
    SetEnvironment("TARVO_STUB_RECORD", record().string());
  }

  void TearDown() override {
    // The environment is shared by all tests in this process, so a flag set by one must not reach
    // the next.
    SetEnvironment(std::string(update::kEnvRolledBack), std::nullopt);
    // A stub that has just ended may still hold its folder on Windows for a moment.
    std::error_code error;
    // Tries for about 4 seconds (40 times 100 ms). The error code overload doesn't throw, so a
    // folder that stays locked is left behind without failing the test.
    for (int attempt = 0; attempt < 40; ++attempt) {
      fs::remove_all(root, error);
      if (!error) break;
      std::this_thread::sleep_for(100ms);
    }
  }

  void stageRelease(const fs::path& folder, const std::string& release) {
    const fs::path stub = StubReleaseProgram();
    for (const std::string_view required : update::kRequiredStagingFiles) {
      const fs::path file = folder / fs::path(std::string(required)).make_preferred();
      fs::create_directories(file.parent_path());
      // Only the host program gets started, so it must be a real executable; for the other files a
      // few bytes are enough.
      if (required == update::kHostProgramName) {
        fs::copy_file(stub, file);
      } else {
        std::ofstream(file, std::ios::binary) << "payload";
      }
    }
    fs::create_directories(folder / "data" / "assets");
    // Both releases use the same stub binary, so this text is what shows which one ended up in the
    // target folder.
    std::ofstream(folder / "release.txt") << release;
  }

  fs::path record() const { return root / "stub-record.txt"; }
  fs::path logFile() const { return temp / update::kHelperLogName; }
  fs::path healthFile() const { return temp / update::HealthFileName(token); }
  fs::path readyFile() const { return temp / update::ReadyFileName(token); }

  // Holds no program name, because Process puts the program in front itself.
  std::vector<std::string> arguments(std::uint32_t clientId) const {
    return {"--staging",     staging.string(),    "--target",       target.string(),
            "--backup",      backup.string(),     "--health-file",  healthFile().string(),
            "--health-token", token,              "--ready-file",   readyFile().string(),
            "--log-file",    logFile().string(),  "--process-id",   std::to_string(clientId)};
  }

  int runHelper(const std::vector<std::string>& helperArguments) {
    Process helper(TestProgramFolder().parent_path() / "stage" / update::kUpdaterProgramName,
                   helperArguments);
    return helper.wait();
  }

  // Runs the whole hand-over: a client that ends shortly, and the helper waiting for it.
  int runUpdate() {
    // The client starts first because the helper needs its id. It is collected only after the
    // helper has ended, so until then the system can't give that id to another program.
    Process client(StubReleaseProgram(), {"--client"});
    const int exitCode = runHelper(arguments(client.id()));
    client.wait();
    return exitCode;
  }

  std::vector<std::string> logMessages() const {
    std::vector<std::string> messages;
    for (const std::string& line : Lines(ReadText(logFile()), "\r\n")) {
      // Drops the 24 characters of time stamp and separator in front of the message. A shorter
      // line is kept whole, so it shows up in the failed comparison.
      messages.push_back(line.size() > 24 ? line.substr(24) : line);
    }
    return messages;
  }

  // The stubs' records; the previous release may still be starting when the helper ends.
  std::vector<std::string> records(std::size_t expected) const {
    // Polls for up to about 5 seconds (100 times 50 ms), then returns whatever is there, so a
    // missing record appears as a mismatch and not as a hang.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (Lines(ReadText(record()), "\n").size() >= expected) break;
      std::this_thread::sleep_for(50ms);
    }
    return Lines(ReadText(record()), "\n");
  }

  fs::path root, target, staging, backup, temp;
  std::string token;
};

// The stub exits right after it confirmed, as the client may; its confirmation still counts.
TEST_F(RealUpdateTest, InstallsTheStagedReleaseAndRemovesTheBackup) {
  ASSERT_EQ(runUpdate(), 0);
  EXPECT_EQ(ReadText(target / "release.txt"), "new");
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(backup));
  // The marker arrived inside the staging folder, so the helper has to remove it from the
  // installed release.
  EXPECT_FALSE(fs::exists(target / update::kTokenMarkerName));
  EXPECT_FALSE(fs::exists(healthFile()));
  EXPECT_FALSE(fs::exists(readyFile()));
  EXPECT_THAT(logMessages(), ElementsAre("native update helper started", "update succeeded"));
  EXPECT_THAT(records(1), ElementsAre("new rolled_back=- token=" + token));
  const std::string log = ReadText(logFile());
  EXPECT_THAT(log, EndsWith("update succeeded\r\n"));
  // Spot checks of the time stamp's shape, yyyy-mm-ddThh:mm:ss.mmm: the first hyphen is at index
  // 4, the T at 10 and the point at 19.
  EXPECT_EQ(log[4], '-');
  EXPECT_EQ(log[10], 'T');
  EXPECT_EQ(log[19], '.');
}

TEST_F(RealUpdateTest, RollsBackWhenTheNewReleaseExitsEarly) {
  // The marker lies only in the staged folder, so the restored release doesn't have it and runs
  // normally.
  std::ofstream(staging / "stub-exit-early") << "";
  ASSERT_EQ(runUpdate(), 8);
  EXPECT_EQ(ReadText(target / "release.txt"), "old");
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_FALSE(fs::exists(root / update::FailedFolderName(token)));
  EXPECT_THAT(logMessages(), ElementsAre("native update helper started",
                                         "new Tarvo.exe exited before health check"));
  // The order matters: the new release runs first without the flag, then the old one with the flag
  // and without a token.
  EXPECT_THAT(records(2), ElementsAre("new rolled_back=- token=" + token,
                                      "old rolled_back=1 token=-"));
}

TEST_F(RealUpdateTest, ARollbackFlagTheHelperInheritedNeverReachesTheNewRelease) {
  // The helper inherits this value from the test process; the new release must still record "-"
  // for it.
  SetEnvironment(std::string(update::kEnvRolledBack), std::string(update::kRolledBackValue));
  ASSERT_EQ(runUpdate(), 0);
  EXPECT_THAT(records(1), ElementsAre("new rolled_back=- token=" + token));
}

// A failed release may leave programs behind, such as a core that keeps its files open; the
// helper ends them with it.
TEST_F(RealUpdateTest, EndsWhatAFailedReleaseLeftRunning) {
  std::ofstream(staging / "stub-spawn-child") << "";
  std::ofstream(staging / "stub-exit-early") << "";
  ASSERT_EQ(runUpdate(), 8);
  EXPECT_EQ(ReadText(target / "release.txt"), "old");
  EXPECT_FALSE(fs::exists(root / update::FailedFolderName(token)));
  // The stub writes its process ids beside the record file; the second one belongs to the child it
  // left running.
  const auto ids = ReadStubIds(fs::path(record().string() + ".pids"), 5s);
  ASSERT_TRUE(ids);
  // The result is stored before the kill, so a surviving child still fails the test but doesn't
  // outlive it or hold files that TearDown must delete.
  const bool childGone = WaitUntilGone(ids->second, 5s);
  if (!childGone) KillProcess(ids->second);
  EXPECT_TRUE(childGone);
}

TEST_F(RealUpdateTest, RefusesAnIncompleteStagedRelease) {
  fs::remove(staging / "core" / "wintun.dll");
  ASSERT_EQ(runUpdate(), 3);
  EXPECT_EQ(ReadText(target / "release.txt"), "old");
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(readyFile()));
  // The log names the file with the platform's own separator: core\wintun.dll on Windows,
  // core/wintun.dll on Linux.
  const std::string missing = (fs::path("core") / "wintun.dll").make_preferred().string();
  EXPECT_THAT(logMessages(), ElementsAre("native update helper started",
                                         "validation failed: staging is missing " + missing));
  // No record file means that neither release was started, not even the old one.
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(RealUpdateTest, InvalidCommandLineDoesNothing) {
  // Dropping the last value leaves --process-id without one. The id 1 passed here is therefore
  // never waited for.
  std::vector<std::string> incomplete = arguments(1);
  incomplete.pop_back();
  EXPECT_EQ(runHelper(incomplete), 2);
  EXPECT_EQ(runHelper({}), 2);
  EXPECT_FALSE(fs::exists(logFile()));
  EXPECT_TRUE(fs::exists(staging));
  EXPECT_EQ(ReadText(target / "release.txt"), "old");
}

}  // namespace
}  // namespace tarvo::updater::testing
