// The OS layer of the system the tests run on (POSIX natively, Win32 under Wine), on real files
// in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

#include "native_test_support.hpp"
#include "tarvo/updater/path_helpers.hpp"

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "tarvo/updater/windows_updater_os.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tarvo/updater/posix_updater_os.hpp"
#endif

namespace tarvo::updater::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef _WIN32
using NativeUpdaterOs = WindowsUpdaterOs;
std::uint32_t OwnProcessId() { return GetCurrentProcessId(); }
#else
using NativeUpdaterOs = PosixUpdaterOs;
std::uint32_t OwnProcessId() { return static_cast<std::uint32_t>(getpid()); }
#endif

// Gives each test its own OS object and its own folder under the system's temporary folder. The
// helpers write and read through standard streams instead of `os`, so what an OS call did is
// judged by independent means.
class NativeUpdaterOsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("tarvo-updater-os-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(root);
  }
  void TearDown() override {
    std::error_code error;
    // Gives the owner's rights on the root itself back before deleting, not on what lies below it.
    // The overloads with an error code keep a failed clean-up from throwing.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(root, error);
  }

  std::string path(const std::string& name) const { return (root / name).string(); }

  void write(const std::string& name, const std::string& content) const {
    fs::create_directories((root / name).parent_path());
    std::ofstream(root / name, std::ios::binary) << content;
  }

  std::string read(const std::string& name) const {
    std::ifstream in(root / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  NativeUpdaterOs os;
  fs::path root;
};

// Here and in removeTree a result that converts to true is an error, so EXPECT_TRUE means a
// refused move.
TEST_F(NativeUpdaterOsTest, MoveFolderNeverReplacesAnExistingDestination) {
  write("a/file", "a");
  fs::create_directories(root / "empty");
  write("full/file", "full");

  // The empty folder is the telling case: a plain POSIX rename would replace it without an error.
  EXPECT_TRUE(os.moveFolder(path("a"), path("empty")));
  EXPECT_TRUE(os.moveFolder(path("a"), path("full")));
  EXPECT_EQ(read("a/file"), "a");
  EXPECT_EQ(read("full/file"), "full");
  EXPECT_TRUE(fs::is_empty(root / "empty"));

  EXPECT_FALSE(os.moveFolder(path("a"), path("b")));
  EXPECT_EQ(read("b/file"), "a");
  EXPECT_FALSE(fs::exists(root / "a"));
  EXPECT_TRUE(os.moveFolder(path("a"), path("c")));  // the source is gone now
}

TEST_F(NativeUpdaterOsTest, RemoveTreeRemovesEverythingBelowAndAcceptsAMissingPath) {
  write("tree/data/app.so", "x");
  write("tree/core/deep/file", "y");
  // Windows refuses to delete a read-only file as it stands, so the removal has to cope with that
  // attribute. On POSIX the rights of the folder decide instead.
  fs::permissions(root / "tree/data/app.so", fs::perms::owner_read);
  EXPECT_FALSE(os.removeTree(path("tree")));
  EXPECT_FALSE(fs::exists(root / "tree"));
  EXPECT_FALSE(os.removeTree(path("tree")));
}

#ifndef _WIN32
// Following the link would empty the folder it points to, so a file outside the tree serves as the
// witness.
TEST_F(NativeUpdaterOsTest, RemoveTreeRemovesLinksWithoutFollowingThem) {
  write("outside/keep", "keep");
  write("tree/file", "x");
  fs::create_directory_symlink(root / "outside", root / "tree" / "link");
  EXPECT_FALSE(os.removeTree(path("tree")));
  EXPECT_FALSE(fs::exists(root / "tree"));
  EXPECT_EQ(read("outside/keep"), "keep");
}
#endif

// The limit is inclusive, and exceeding it gives no value rather than a cut text: ten bytes pass
// with 10 and fail with 9. A missing file and a folder give no value either.
TEST_F(NativeUpdaterOsTest, ReadFileHonoursItsLimit) {
  write("marker", "0123456789");
  fs::create_directories(root / "folder");
  EXPECT_EQ(os.readFile(path("marker"), 10), "0123456789");
  EXPECT_FALSE(os.readFile(path("marker"), 9));
  EXPECT_FALSE(os.readFile(path("missing"), 10));
  EXPECT_FALSE(os.readFile(path("folder"), 4096));
}

// These calls return true on success, the reverse of moveFolder and removeTree. Replacing a long
// text by a short one would show old bytes left at the end, and the missing parent folder shows
// that neither call creates folders.
TEST_F(NativeUpdaterOsTest, WriteFileReplacesAndAppendFileAppends) {
  write("ready", "a much longer old content");
  EXPECT_TRUE(os.writeFile(path("ready"), "token"));
  EXPECT_EQ(read("ready"), "token");
  EXPECT_FALSE(os.writeFile(path("missing/ready"), "token"));

  EXPECT_TRUE(os.appendFile(path("log"), "one\r\n"));
  EXPECT_TRUE(os.appendFile(path("log"), "two\r\n"));
  EXPECT_EQ(read("log"), "one\r\ntwo\r\n");
  EXPECT_FALSE(os.appendFile(path("missing/log"), "x"));

  os.deleteFile(path("ready"));
  EXPECT_FALSE(fs::exists(root / "ready"));
}

TEST_F(NativeUpdaterOsTest, TellsFilesFromFolders) {
  write("folder/file", "x");
  EXPECT_TRUE(os.isDirectory(path("folder")));
  EXPECT_FALSE(os.isFile(path("folder")));
  EXPECT_TRUE(os.isFile(path("folder/file")));
  EXPECT_FALSE(os.isDirectory(path("folder/file")));
  EXPECT_TRUE(os.exists(path("folder")));
  EXPECT_TRUE(os.exists(path("folder/file")));
  EXPECT_FALSE(os.exists(path("none")));
  EXPECT_FALSE(os.isFile(path("none")));
}

TEST_F(NativeUpdaterOsTest, FullPathResolvesAgainstTheWorkingFolder) {
  const fs::path current = fs::current_path();
  // Neither "x" nor the folders of the second path are created, so the result must come from the
  // text alone: "a/./b/../c" becomes "a/c". Tidying evens out the separators before the
  // comparison.
  EXPECT_EQ(TidyFullPath(os.fullPath("x"), kNativePathStyle),
            JoinPath(current.string(), "x", kNativePathStyle));
  EXPECT_EQ(TidyFullPath(os.fullPath(path("a/./b/../c")), kNativePathStyle),
            (root / "a" / "c").make_preferred().string());
  EXPECT_EQ(os.fullPath(""), "");
}

TEST_F(NativeUpdaterOsTest, WaitForProcessTellsGoneFromRunning) {
  // The id is far above those in ordinary use yet still positive as a signed 32-bit number. The
  // test's own process surely runs, so its wait can only end by using up the 50 ms.
  EXPECT_EQ(os.waitForProcess(0x7FFFFFF0u, 1000).status, ProcessWaitStatus::noSuchProcess);
  EXPECT_EQ(os.waitForProcess(OwnProcessId(), 50).status, ProcessWaitStatus::timedOut);
}

TEST_F(NativeUpdaterOsTest, SystemErrorTextIsTheSystemsMessageWithoutLineEnd) {
  const std::string text = os.systemErrorText(2);  // file not found on both systems
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
  // That text is what TidySystemMessage gives for an empty message, so getting it here would mean
  // that the lookup had failed.
  EXPECT_NE(text, "unknown error");
}

#ifdef _WIN32
// A named pipe under a marker's name is no file on disk: reading or writing it could wait for a
// partner for good.
TEST_F(NativeUpdaterOsTest, PipesAreNotFilesToReadOrWrite) {
  const std::string pipe = "\\\\.\\pipe\\" + root.filename().string() + ".marker";
  const HANDLE server = CreateNamedPipeW(fs::path(pipe).wstring().c_str(), PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                                         4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(os.readFile(pipe, 4096));
  EXPECT_FALSE(os.writeFile(pipe, "token"));
  EXPECT_FALSE(os.appendFile(pipe, "line\r\n"));
  CloseHandle(server);
}
#else
// Opening a FIFO that nobody writes to would block for good; the calls must refuse it at once.
TEST_F(NativeUpdaterOsTest, FifosAreNotFilesToReadOrWrite) {
  const std::string fifo = path("tarvo-update-health-x.marker");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Each call is reduced to a bool that is true on success, so one loop can expect false from all
  // three.
  const std::vector<std::pair<std::string, std::function<bool()>>> calls = {
      {"readFile", [&] { return os.readFile(fifo, 4096).has_value(); }},
      {"writeFile", [&] { return os.writeFile(fifo, "token"); }},
      {"appendFile", [&] { return os.appendFile(fifo, "line\r\n"); }},
  };
  for (const auto& [name, call] : calls) {
    // The call runs on a thread of its own, so a blocked open shows up as a timeout after 5 s. The
    // future has to be collected before the loop goes on, because the destructor of a future from
    // std::async waits too.
    auto result = std::async(std::launch::async, call);
    if (result.wait_for(5s) != std::future_status::ready) {
      // Opening both ends releases the blocked call, so the test can report instead of hanging.
      const int release = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
      ADD_FAILURE() << name << " blocked on a FIFO";
      (void)result.get();
      ::close(release);
      continue;
    }
    EXPECT_FALSE(result.get()) << name;
  }
}
#endif

// A started program's tree: the program (the stub release, staying up) and a child it starts.
enum class TreeEnding { terminate, close, detach };

const char* NameOf(TreeEnding ending) {
  switch (ending) {
    case TreeEnding::terminate:
      return "Terminate";
    case TreeEnding::close:
      return "Close";
    case TreeEnding::detach:
      return "Detach";
  }
  return "";
}

void PrintTo(TreeEnding ending, std::ostream* out) { *out << NameOf(ending); }

class StartedTreeTest : public NativeUpdaterOsTest,
                        public ::testing::WithParamInterface<TreeEnding> {};

TEST_P(StartedTreeTest, EndsWholeUnlessDetached) {
  const fs::path folder = root / "release";
  fs::create_directories(folder);
  fs::copy_file(StubReleaseProgram(), folder / update::kHostProgramName);
  // The two empty marker files steer the stub: it starts a child and then stays up, so both
  // processes are alive when the chosen ending happens.
  std::ofstream(folder / "stub-spawn-child") << "";
  std::ofstream(folder / "stub-stay-up") << "";
  const std::string record = path("record");
  StartResult started = os.startProgram((folder / update::kHostProgramName).string(),
                                        folder.string(), {{"TARVO_STUB_RECORD", record}});
  ASSERT_TRUE(started.process) << started.error;
  // The stub writes this file after starting its child, so having both ids means the whole tree is
  // up.
  const auto ids = ReadStubIds(record + ".pids", 20s);
  ASSERT_TRUE(ids);
  const auto [release, child] = *ids;

  // Terminating and merely dropping the process object must both end the tree; detaching before
  // the drop lets it run on.
  switch (GetParam()) {
    case TreeEnding::terminate:
      started.process->terminate(1);
      EXPECT_TRUE(started.process->waitForExit(10000));
      EXPECT_TRUE(started.process->hasExited());
      break;
    case TreeEnding::close:
      started.process.reset();
      break;
    case TreeEnding::detach:
      started.process->detach();
      started.process.reset();
      break;
  }
  if (GetParam() == TreeEnding::detach) {
    // A wrongly ended process may take a moment to vanish, so the check waits before it relies on
    // what still runs.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(ProcessRuns(release));
    EXPECT_TRUE(ProcessRuns(child));
  } else {
    EXPECT_TRUE(WaitUntilGone(release, 5s));
    EXPECT_TRUE(WaitUntilGone(child, 5s));
  }
  // After a detach the stub would run on for up to a minute. Windows does not delete a running
  // program's file, so both processes have to be gone before TearDown.
  started.process.reset();
  KillProcess(child);
  KillProcess(release);
  EXPECT_TRUE(WaitUntilGone(release, 5s) && WaitUntilGone(child, 5s));
}

INSTANTIATE_TEST_SUITE_P(Endings, StartedTreeTest,
                         ::testing::Values(TreeEnding::terminate, TreeEnding::close,
                                           TreeEnding::detach),
                         [](const ::testing::TestParamInfo<TreeEnding>& ending) {
                           return std::string(NameOf(ending.param));
                         });

}  // namespace
}  // namespace tarvo::updater::testing
