#include "platforms/files/held_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <winioctl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarvo::platforms::files {
namespace {

namespace fs = std::filesystem;

// A fresh folder in the temporary folder, deleted afterwards.
class Scratch {
public:
    Scratch() {
        std::random_device random;
        _path = fs::temp_directory_path() / ("tarvo-held-folder-" + std::to_string(random()));
        fs::create_directories(_path);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(_path, ignored);
    }
    [[nodiscard]] const fs::path &path() const { return _path; }

private:
    fs::path _path;
};

std::string contentOf(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path &path, const std::string &content) {
    std::ofstream(path, std::ios::binary) << content;
}

#ifdef _WIN32
// A junction (mount point) at `at` naming the folder `target`, as a program of the user makes one.
bool makeJunction(const fs::path &target, const fs::path &at) {
    if (!CreateDirectoryW(at.c_str(), nullptr)) {
        return false;
    }
    const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
    const std::wstring print = fs::absolute(target).wstring();
    std::vector<char> buffer(sizeof(DWORD) + 2 * sizeof(WORD) + 4 * sizeof(WORD) +
                             (substitute.size() + print.size() + 2) * sizeof(wchar_t));
    auto *header = reinterpret_cast<WORD *>(buffer.data());
    *reinterpret_cast<DWORD *>(buffer.data()) = IO_REPARSE_TAG_MOUNT_POINT;
    header[2] = static_cast<WORD>(buffer.size() - 8);                 // data length
    header[4] = 0;                                                    // substitute offset
    header[5] = static_cast<WORD>(substitute.size() * sizeof(wchar_t)); // substitute length
    header[6] = static_cast<WORD>((substitute.size() + 1) * sizeof(wchar_t)); // print offset
    header[7] = static_cast<WORD>(print.size() * sizeof(wchar_t));    // print length
    auto *names = reinterpret_cast<wchar_t *>(buffer.data() + 16);
    std::copy(substitute.begin(), substitute.end(), names);
    std::copy(print.begin(), print.end(), names + substitute.size() + 1);
    const HANDLE folder = CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD returned = 0;
    const bool made = folder != INVALID_HANDLE_VALUE &&
                      DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      nullptr, 0, &returned, nullptr);
    if (folder != INVALID_HANDLE_VALUE) {
        CloseHandle(folder);
    }
    if (!made) {
        RemoveDirectoryW(at.c_str());
    }
    return made;
}
#endif

// Whether this Windows program runs under Wine, whose ntdll exports its version.
bool runsUnderWine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// A link at `at` to `target`: a symbolic link, or on Windows for a folder a junction, or where the
// system cannot make one a folder's symbolic link. False where the system cannot make a link
// that it reports as a reparse point (Wine 8 makes no junctions, and its symbolic links are
// followed as if they were the files they name).
bool makeLink(const fs::path &target, const fs::path &at) {
#ifdef _WIN32
    const bool folder = fs::is_directory(target);
    const bool made = (folder && makeJunction(target, at)) ||
                      CreateSymbolicLinkW(at.c_str(), target.c_str(),
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
                                              (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0)) != 0;
    const DWORD attributes = GetFileAttributesW(at.c_str());
    return made && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    std::error_code error;
    fs::create_symlink(target, at, error);
    return !error;
#endif
}

TEST(HeldFolder, CreatesTheFoldersBelowTheBaseAndANewFileInThem) {
    const Scratch scratch;
    writeFile(scratch.path() / "NIVRA-old.txt", "x");
    const HeldFolder folder = HeldFolder::open(scratch.path(), scratch.path() / "NIVRA" / "logs", HeldFolder::Missing::create);
    EXPECT_EQ(folder.path(), scratch.path() / "NIVRA" / "logs");
    {
        FileHandle file = folder.createNew("sing-box-config.json");
        file.writeAll("old content that is longer", 26);
    }
    {
        FileHandle file = folder.createNew("sing-box-config.json");
        file.writeAll("new", 3);
        EXPECT_EQ(file.size(), 3);
    }
    EXPECT_EQ(contentOf(folder.pathOf("sing-box-config.json")), "new");
    {
        FileHandle log = folder.openForAppend("a.log");
        log.writeAll("one\n", 4);
    }
    folder.openForAppend("a.log").writeAll("two\n", 4);
    EXPECT_EQ(contentOf(folder.pathOf("a.log")), "one\ntwo\n");
#ifndef _WIN32
    struct stat status {};
    ASSERT_EQ(::stat(folder.pathOf("a.log").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600);
    ASSERT_EQ(::stat((scratch.path() / "NIVRA").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700);
#endif
    EXPECT_THROW((void)HeldFolder::open(scratch.path(), scratch.path() / ".." / "elsewhere", HeldFolder::Missing::create),
                 FileAccessError);
    EXPECT_THROW((void)HeldFolder::open(scratch.path(), scratch.path() / "absent", HeldFolder::Missing::fail),
                 FileAccessError);
}

// A file created exclusively is made only where nothing is: a file, a link (even a dangling one)
// or, on Windows, any name the system reads as that file leaves it untouched and answers none.
TEST(HeldFolder, CreatesAFileExclusivelyOnlyWhereNothingIs) {
    const Scratch scratch;
    const HeldFolder folder = HeldFolder::open(scratch.path(), scratch.path() / "staging", HeldFolder::Missing::create);
    {
        std::optional<FileHandle> created = folder.createExclusive("tarvo.exe", 0755);
        ASSERT_TRUE(created.has_value());
        created->writeAll("first", 5);
    }
    std::vector<fs::path> taken = {"tarvo.exe"};
#ifdef _WIN32
    taken.insert(taken.end(), {"TARVO.EXE", "tarvo.exe.", "tarvo.exe "});
#else
    struct stat status {};
    ASSERT_EQ(::stat(folder.pathOf("tarvo.exe").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755); // whatever the file-creation mask
    fs::create_symlink(scratch.path() / "nowhere", folder.pathOf("dangling"));
    taken.push_back("dangling");
#endif
    for (const fs::path &name : taken) {
        SCOPED_TRACE(name.string());
        EXPECT_FALSE(folder.createExclusive(name).has_value());
    }
    EXPECT_EQ(contentOf(folder.pathOf("tarvo.exe")), "first");
    EXPECT_FALSE(fs::exists(scratch.path() / "nowhere"));
    EXPECT_THROW((void)folder.createExclusive(fs::path("absent") / "file"), FileAccessError);
}

// A new folder is made only where nothing is: a folder, a file or a link there (even a dangling
// one) is refused and left as it was. The new folder is held from its creation and private to the
// user.
TEST(HeldFolder, CreatesANewFolderOnlyWhereNothingIs) {
    const Scratch scratch;
    const HeldFolder parent = HeldFolder::open(scratch.path(), scratch.path(), HeldFolder::Missing::fail);
    const HeldFolder made = parent.createChild(".tarvo-new-1");
    EXPECT_TRUE(made.createExclusive("marker").has_value());
    EXPECT_TRUE(fs::is_regular_file(scratch.path() / ".tarvo-new-1" / "marker"));
    fs::create_directory(scratch.path() / "folder");
    writeFile(scratch.path() / "folder" / "kept", "kept");
    writeFile(scratch.path() / "file", "file");
    std::vector<fs::path> taken = {".tarvo-new-1", "folder", "file"};
#ifndef _WIN32
    struct stat status {};
    ASSERT_EQ(::stat((scratch.path() / ".tarvo-new-1").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700);
    fs::create_directory(scratch.path() / "victim");
    fs::create_symlink(scratch.path() / "victim", scratch.path() / "link");
    fs::create_symlink(scratch.path() / "nowhere", scratch.path() / "dangling");
    taken.insert(taken.end(), {"link", "dangling"});
#endif
    for (const fs::path &name : taken) {
        SCOPED_TRACE(name.string());
        EXPECT_THROW((void)parent.createChild(name), FileAccessError);
    }
    EXPECT_EQ(contentOf(scratch.path() / "folder" / "kept"), "kept");
    EXPECT_EQ(contentOf(scratch.path() / "file"), "file");
    EXPECT_FALSE(fs::exists(scratch.path() / "nowhere"));
}

// "logs" in the scratch folder, held and filled by `fill`, then moved to "moved" and another "logs"
// put at its path, filled by `fillOther`: a held folder whose path leads elsewhere.
HeldFolder heldThenMovedAway(const Scratch &scratch, const std::function<void(const fs::path &)> &fill,
                             const std::function<void(const fs::path &)> &fillOther) {
    const fs::path path = scratch.path() / "logs";
    fs::create_directory(path);
    HeldFolder held = HeldFolder::open(path, path, HeldFolder::Missing::fail);
    fill(path);
    fs::rename(path, scratch.path() / "moved");
    fs::create_directory(path);
    fillOther(path);
    return held;
}

// The folder held is the folder worked in, wherever its path leads later: moved away and another
// folder put at its path, it is still the one listed and created in, and the other is untouched.
TEST(HeldFolder, WorksInTheFolderItHoldsAfterItsPathLeadsElsewhere) {
    const Scratch scratch;
    const fs::path path = scratch.path() / "logs";
    const HeldFolder logs = heldThenMovedAway(
        scratch, [](const fs::path &held) { writeFile(held / "old.log", "old"); },
        [](const fs::path &other) { writeFile(other / "victim.log", "victim"); });

    const std::vector<FolderEntry> listed = logs.list();
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed.front().name, "old.log");
    EXPECT_TRUE(listed.front().regularFile);
    EXPECT_EQ(listed.front().size, 3);
    EXPECT_TRUE(logs.createExclusive("new.log").has_value());
    logs.openForAppend("old.log").writeAll("+", 1);
    (void)logs.child("sub", HeldFolder::Missing::create);
    (void)logs.createChild("made");
    EXPECT_EQ(contentOf(scratch.path() / "moved" / "old.log"), "old+");
    EXPECT_TRUE(fs::is_regular_file(scratch.path() / "moved" / "new.log"));
    EXPECT_TRUE(fs::is_directory(scratch.path() / "moved" / "sub"));
    EXPECT_TRUE(fs::is_directory(scratch.path() / "moved" / "made"));
    std::vector<fs::path> there;
    for (const fs::directory_entry &entry : fs::directory_iterator(path)) {
        there.push_back(entry.path().filename());
    }
    EXPECT_EQ(there, std::vector<fs::path>{"victim.log"});
    EXPECT_EQ(contentOf(path / "victim.log"), "victim");
}

// Deleting goes by the folder held too: moved away and another folder put at its path with entries
// of the same names, the held folder's entries are deleted and the others are untouched.
TEST(HeldFolder, DeletesInTheFolderItHoldsAfterItsPathLeadsElsewhere) {
    const Scratch scratch;
    const fs::path path = scratch.path() / "logs";
    const HeldFolder logs = heldThenMovedAway(
        scratch,
        [](const fs::path &held) {
            writeFile(held / "old.log", "old");
            fs::create_directory(held / "old");
        },
        [](const fs::path &other) {
            writeFile(other / "old.log", "victim");
            fs::create_directory(other / "old");
        });

    EXPECT_TRUE(logs.remove("old.log"));
    EXPECT_TRUE(logs.removeFolder("old"));
    EXPECT_EQ(contentOf(path / "old.log"), "victim");
    EXPECT_TRUE(fs::is_directory(path / "old"));
    if (runsUnderWine()) {
        GTEST_SKIP() << "Wine deletes an entry at its last close by the path its folder had when the folder was "
                        "opened, and only while that path still names the entry: under a moved folder it deletes "
                        "nothing";
    }
    EXPECT_FALSE(fs::exists(scratch.path() / "moved" / "old.log"));
    EXPECT_FALSE(fs::exists(scratch.path() / "moved" / "old"));
}

// Every way of writing or reading refuses a link at the file's path, and leaves what the link names
// as it was.
TEST(HeldFolder, RefusesALinkAtTheFilesPath) {
    struct Case {
        const char *name;
        std::function<void(const HeldFolder &, const fs::path &name)> use;
    };
    const Case uses[] = {
        {"create new", [](const HeldFolder &f, const fs::path &n) { f.createNew(n).writeAll("evil", 4); }},
        {"append", [](const HeldFolder &f, const fs::path &n) { f.openForAppend(n).writeAll("evil", 4); }},
        {"read", [](const HeldFolder &f, const fs::path &n) { (void)f.openForReading(n); }},
    };
    for (const Case &use : uses) {
        SCOPED_TRACE(use.name);
        const Scratch scratch;
        fs::create_directories(scratch.path() / "victim");
        writeFile(scratch.path() / "victim" / "precious.txt", "precious");
        const HeldFolder user = HeldFolder::open(scratch.path(), scratch.path() / "NIVRA", HeldFolder::Missing::create);
        if (!makeLink(scratch.path() / "victim" / "precious.txt", user.pathOf("file.json"))) {
            GTEST_SKIP() << "this system cannot make a file link here";
        }
        if (use.name != std::string("create new")) {
            EXPECT_THROW(use.use(user, "file.json"), FileAccessError);
        } else {
            // Created new, the file replaces the link itself.
            use.use(user, "file.json");
            EXPECT_FALSE(fs::is_symlink(user.pathOf("file.json")));
        }
        EXPECT_EQ(contentOf(scratch.path() / "victim" / "precious.txt"), "precious");
    }
}

// A link in the place of a folder below the base, made before the folder is reached, is refused
// both as a child and on the way to a deeper folder, and nothing is made where it leads.
TEST(HeldFolder, RefusesALinkAtAFolderBelowTheBase) {
    const Scratch scratch;
    fs::create_directories(scratch.path() / "victim");
    writeFile(scratch.path() / "victim" / "precious.txt", "precious");
    const HeldFolder user = HeldFolder::open(scratch.path(), scratch.path() / "NIVRA", HeldFolder::Missing::create);
    if (!makeLink(scratch.path() / "victim", user.pathOf("core"))) {
        GTEST_SKIP() << "this system cannot make a folder link here";
    }
    EXPECT_THROW((void)user.child("core", HeldFolder::Missing::create), FileAccessError);
    EXPECT_THROW((void)HeldFolder::open(scratch.path(), scratch.path() / "NIVRA" / "core" / "deeper",
                                        HeldFolder::Missing::create),
                 FileAccessError);
    EXPECT_FALSE(fs::exists(scratch.path() / "victim" / "deeper"));
    EXPECT_EQ(contentOf(scratch.path() / "victim" / "precious.txt"), "precious");
}

// What is no plain file at a file's path (a folder; on POSIX also a FIFO, whose open would wait for
// a peer) is refused for appending and reading without waiting; created new, a FIFO is replaced
// and a folder refused.
TEST(HeldFolder, RefusesWhatIsNoPlainFileAtAFilesPath) {
    struct Case {
        const char *name;
        std::function<bool(const fs::path &)> make;
        bool replacedByCreateNew;
    };
    const Case cases[] = {
        {"folder", [](const fs::path &at) { return fs::create_directory(at); }, false},
#ifndef _WIN32
        {"fifo", [](const fs::path &at) { return ::mkfifo(at.c_str(), 0600) == 0; }, true},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Scratch scratch;
        const HeldFolder folder = HeldFolder::open(scratch.path(), scratch.path() / "NIVRA", HeldFolder::Missing::create);
        ASSERT_TRUE(c.make(folder.pathOf("file")));
        EXPECT_THROW(folder.openForAppend("file").writeAll("x", 1), FileAccessError);
        EXPECT_THROW((void)folder.openForReading("file"), FileAccessError);
        if (c.replacedByCreateNew) {
            folder.createNew("file").writeAll("new", 3);
            EXPECT_EQ(contentOf(folder.pathOf("file")), "new");
        } else {
            EXPECT_THROW((void)folder.createNew("file"), FileAccessError);
            EXPECT_TRUE(fs::is_directory(folder.pathOf("file")));
        }
    }
}

// A hard link at a file's path names the very file outside: appending through it would write a
// file the user may not write himself, so a file with another name is refused for writing.
TEST(HeldFolder, RefusesToAppendToAFileThatHasAnotherName) {
    const Scratch scratch;
    fs::create_directories(scratch.path() / "victim");
    writeFile(scratch.path() / "victim" / "precious.txt", "precious");
    const HeldFolder logs = HeldFolder::open(scratch.path(), scratch.path() / "NIVRA" / "logs", HeldFolder::Missing::create);
    std::error_code error;
    fs::create_hard_link(scratch.path() / "victim" / "precious.txt", logs.pathOf("connection.log"), error);
    if (error) {
        GTEST_SKIP() << "this system cannot make a hard link here: " << error.message();
    }
    EXPECT_THROW(logs.openForAppend("connection.log").writeAll("evil", 4), FileAccessError);
    EXPECT_EQ(contentOf(scratch.path() / "victim" / "precious.txt"), "precious");
    // Created new, the file replaces the name and leaves the other one as it was.
    logs.createNew("connection.log").writeAll("new", 3);
    EXPECT_EQ(contentOf(logs.pathOf("connection.log")), "new");
    EXPECT_EQ(contentOf(scratch.path() / "victim" / "precious.txt"), "precious");
}

TEST(HeldFolder, DeletesALinkItselfAndListsItAsNoPlainFile) {
    const Scratch scratch;
    fs::create_directories(scratch.path() / "victim");
    writeFile(scratch.path() / "victim" / "precious.log", "precious");
    const HeldFolder logs = HeldFolder::open(scratch.path(), scratch.path() / "logs", HeldFolder::Missing::create);
    writeFile(logs.pathOf("old.log"), "12345");
    if (!makeLink(scratch.path() / "victim" / "precious.log", logs.pathOf("link.log")) ||
        !makeLink(scratch.path() / "victim", logs.pathOf("folder.log"))) {
        GTEST_SKIP() << "this system cannot make links here";
    }
    std::map<std::string, FolderEntry> listed;
    for (const FolderEntry &entry : logs.list()) {
        listed[entry.name.string()] = entry;
    }
    ASSERT_EQ(listed.size(), 3U);
    EXPECT_TRUE(listed["old.log"].regularFile);
    EXPECT_EQ(listed["old.log"].size, 5);
    EXPECT_GT(listed["old.log"].modifiedMicroseconds, 1'600'000'000'000'000LL);
    EXPECT_FALSE(listed["link.log"].regularFile);
    EXPECT_FALSE(listed["folder.log"].regularFile);

    EXPECT_TRUE(logs.remove("link.log"));
    EXPECT_TRUE(logs.removeFolder("folder.log"));
    EXPECT_TRUE(logs.remove("old.log"));
    EXPECT_FALSE(logs.remove("old.log"));
    EXPECT_TRUE(logs.list().empty());
    EXPECT_EQ(contentOf(scratch.path() / "victim" / "precious.log"), "precious");
}

TEST(HeldFolder, RemovesAFolderTreeAndOnlyTheLinksInIt) {
    const Scratch scratch;
    fs::create_directories(scratch.path() / "victim");
    writeFile(scratch.path() / "victim" / "precious.log", "precious");
    const HeldFolder base = HeldFolder::open(scratch.path(), scratch.path(), HeldFolder::Missing::fail);
    const fs::path tree = scratch.path() / "staging";
    fs::create_directories(tree / "core" / "deeper" / "deepest");
    fs::create_directories(tree / "empty");
    writeFile(tree / "Tarvo.exe", "host");
    writeFile(tree / "core" / "wintun.dll", "driver");
    writeFile(tree / "core" / "deeper" / "deepest" / "file", "deep");
    // Where this system makes links, the tree holds one to a folder and one to a file outside.
    (void)makeLink(scratch.path() / "victim", tree / "core" / "victim-folder");
    (void)makeLink(scratch.path() / "victim" / "precious.log", tree / "core" / "deeper" / "victim.log");
    base.removeTree("staging");
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(contentOf(scratch.path() / "victim" / "precious.log"), "precious");
    writeFile(scratch.path() / "file", "a file");
    base.removeTree("file");
    EXPECT_FALSE(fs::exists(scratch.path() / "file"));
}

#ifdef _WIN32
// While held, a file created new or opened for reading can be neither changed, nor replaced, nor
// deleted, and the held folders cannot be moved.
TEST(HeldFolder, HeldFilesAndFoldersCannotBeChangedReplacedOrMovedOnWindows) {
    const Scratch scratch;
    const HeldFolder core = HeldFolder::open(scratch.path(), scratch.path() / "NIVRA" / "core", HeldFolder::Missing::create);
    writeFile(core.pathOf("sing-box.exe"), "checked");
    writeFile(scratch.path() / "swap.exe", "swapped");
    const FileHandle created = core.createNew("sing-box-config.json");
    const FileHandle read = core.openForReading("sing-box.exe");
    for (const wchar_t *name : {L"sing-box.exe", L"sing-box-config.json"}) {
        const fs::path path = core.pathOf(name);
        const HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        if (writer != INVALID_HANDLE_VALUE) {
            CloseHandle(writer);
        }
        EXPECT_FALSE(MoveFileExW((scratch.path() / "swap.exe").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
        EXPECT_FALSE(DeleteFileW(path.c_str()));
        // Reading alongside stays possible: the core reads what it is handed.
        const HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(reader, INVALID_HANDLE_VALUE);
        CloseHandle(reader);
    }
    EXPECT_EQ(contentOf(core.pathOf("sing-box.exe")), "checked");
    EXPECT_FALSE(MoveFileExW((scratch.path() / "NIVRA" / "core").c_str(), (scratch.path() / "moved").c_str(), 0));
    EXPECT_FALSE(MoveFileExW((scratch.path() / "NIVRA").c_str(), (scratch.path() / "moved").c_str(), 0));
}

// A program held for reading still starts: the core is started while its checked file is held.
TEST(HeldFolder, AHeldProgramStillStartsOnWindows) {
    const Scratch scratch;
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0U);
    const HeldFolder core = HeldFolder::open(scratch.path(), scratch.path() / "core", HeldFolder::Missing::create);
    ASSERT_TRUE(CopyFileW(self, core.pathOf("program.exe").c_str(), FALSE));
    const FileHandle held = core.openForReading("program.exe");
    std::wstring command = L"\"" + core.pathOf("program.exe").wstring() + L"\" --gtest_list_tests";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &child));
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    EXPECT_EQ(code, 0U);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
}
#endif

} // namespace
} // namespace tarvo::platforms::files
