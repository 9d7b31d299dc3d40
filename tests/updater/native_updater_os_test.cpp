// The OS layer of the system the tests run on (POSIX natively, Win32 under Wine), on real files
// in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tarvo/updater/path_helpers.hpp"

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "tarvo/updater/windows_updater_os.hpp"
#else
#include <unistd.h>

#include "tarvo/updater/posix_updater_os.hpp"
#endif

namespace tarvo::updater {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
using NativeUpdaterOs = WindowsUpdaterOs;
std::uint32_t OwnProcessId() { return GetCurrentProcessId(); }
#else
using NativeUpdaterOs = PosixUpdaterOs;
std::uint32_t OwnProcessId() { return static_cast<std::uint32_t>(getpid()); }
#endif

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

TEST_F(NativeUpdaterOsTest, MoveFolderNeverReplacesAnExistingDestination) {
  write("a/file", "a");
  fs::create_directories(root / "empty");
  write("full/file", "full");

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
  fs::permissions(root / "tree/data/app.so", fs::perms::owner_read);
  EXPECT_FALSE(os.removeTree(path("tree")));
  EXPECT_FALSE(fs::exists(root / "tree"));
  EXPECT_FALSE(os.removeTree(path("tree")));
}

#ifndef _WIN32
TEST_F(NativeUpdaterOsTest, RemoveTreeRemovesLinksWithoutFollowingThem) {
  write("outside/keep", "keep");
  write("tree/file", "x");
  fs::create_directory_symlink(root / "outside", root / "tree" / "link");
  EXPECT_FALSE(os.removeTree(path("tree")));
  EXPECT_FALSE(fs::exists(root / "tree"));
  EXPECT_EQ(read("outside/keep"), "keep");
}
#endif

TEST_F(NativeUpdaterOsTest, ReadFileHonoursItsLimit) {
  write("marker", "0123456789");
  fs::create_directories(root / "folder");
  EXPECT_EQ(os.readFile(path("marker"), 10), "0123456789");
  EXPECT_FALSE(os.readFile(path("marker"), 9));
  EXPECT_FALSE(os.readFile(path("missing"), 10));
  EXPECT_FALSE(os.readFile(path("folder"), 4096));
}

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
  EXPECT_EQ(TidyFullPath(os.fullPath("x"), kNativePathStyle),
            JoinPath(current.string(), "x", kNativePathStyle));
  EXPECT_EQ(TidyFullPath(os.fullPath(path("a/./b/../c")), kNativePathStyle),
            (root / "a" / "c").make_preferred().string());
  EXPECT_EQ(os.fullPath(""), "");
}

TEST_F(NativeUpdaterOsTest, WaitForProcessTellsGoneFromRunning) {
  EXPECT_EQ(os.waitForProcess(0x7FFFFFF0u, 1000).status, ProcessWaitStatus::noSuchProcess);
  EXPECT_EQ(os.waitForProcess(OwnProcessId(), 50).status, ProcessWaitStatus::timedOut);
}

TEST_F(NativeUpdaterOsTest, SystemErrorTextIsTheSystemsMessageWithoutLineEnd) {
  const std::string text = os.systemErrorText(2);  // file not found on both systems
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '\r');
  EXPECT_NE(text, "unknown error");
}

}  // namespace
}  // namespace tarvo::updater
