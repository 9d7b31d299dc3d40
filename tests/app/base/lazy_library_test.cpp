#include "base/library/lazy_library.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <dlfcn.h>
#include <unistd.h>

// Declared, defined nowhere: no library has it.
extern "C" int tarvo_function_no_library_has(void);

namespace tarvo::library {
namespace {

#define TARVO_PRESENT_FUNCTIONS(F) F(getpid) F(strlen)
TARVO_LIBRARY_TABLE(PresentFunctions, "libc.so.6", TARVO_PRESENT_FUNCTIONS);

#define TARVO_ABSENT_LIBRARY_FUNCTIONS(F) F(getpid)
TARVO_LIBRARY_TABLE(AbsentLibraryFunctions, "libtarvo-absent.so.1", TARVO_ABSENT_LIBRARY_FUNCTIONS);

#define TARVO_LACKING_FUNCTIONS(F) F(getpid) F(tarvo_function_no_library_has) F(strlen)
TARVO_LIBRARY_TABLE(LackingFunctions, "libc.so.6", TARVO_LACKING_FUNCTIONS);

// Found in the working folder; the test puts it there only after the first attempt.
#define TARVO_LATER_FUNCTIONS(F) F(getpid)
TARVO_LIBRARY_TABLE(LaterFunctions, "./libtarvo-later.so", TARVO_LATER_FUNCTIONS);

TEST(LazyLibraryTest, FindsEveryFunctionOfTheTableInTheLibrary) {
    const auto &library = LazyLibrary<PresentFunctions>::instance();
    ASSERT_NE(library.functions(), nullptr) << library.failure();
    EXPECT_EQ(library.functions()->getpid(), ::getpid());
    EXPECT_EQ(library.functions()->strlen("seven b"), 7u);
    EXPECT_EQ(&LazyLibrary<PresentFunctions>::instance(), &library); // opened once
}

TEST(LazyLibraryTest, ALibraryOrFunctionThatCannotBeHadLeavesNoTableAndSaysWhich) {
    const auto &absent = LazyLibrary<AbsentLibraryFunctions>::instance();
    EXPECT_EQ(absent.functions(), nullptr);
    EXPECT_NE(absent.failure().find("the system library libtarvo-absent.so.1 cannot be opened ("), std::string::npos)
        << absent.failure();

    const auto &lacking = LazyLibrary<LackingFunctions>::instance();
    EXPECT_EQ(lacking.functions(), nullptr);
    EXPECT_EQ(lacking.failure(), "the system library libc.so.6 has no function tarvo_function_no_library_has");
}

// What kept a library from opening may pass (no free file descriptor, the file being replaced): the
// next call tries again instead of failing for the rest of the program's life.
TEST(LazyLibraryTest, ALibraryThatCouldNotBeOpenedIsTriedAgain) {
    // A link to the C library already loaded stands in for the library: opening it loads nothing new.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&::getpid), &info), 0);
    const std::filesystem::path libc = std::filesystem::canonical(info.dli_fname);
    std::string folderTemplate = (std::filesystem::temp_directory_path() / "tarvo-lazy-library-XXXXXX").string();
    ASSERT_NE(mkdtemp(folderTemplate.data()), nullptr);
    const std::filesystem::path folder(folderTemplate);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder);

    const auto &library = LazyLibrary<LaterFunctions>::instance();
    const LaterFunctions *missing = library.functions();
    const std::string failure = library.failure();
    std::filesystem::create_symlink(libc, folder / "libtarvo-later.so");
    const LaterFunctions *functions = library.functions();
    std::filesystem::current_path(before);
    std::filesystem::remove_all(folder);

    EXPECT_EQ(missing, nullptr);
    EXPECT_NE(failure.find("libtarvo-later.so cannot be opened"), std::string::npos) << failure;
    ASSERT_NE(functions, nullptr) << library.failure();
    EXPECT_EQ(functions->getpid(), ::getpid());
}

} // namespace
} // namespace tarvo::library
