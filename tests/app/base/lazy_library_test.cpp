#include "base/library/lazy_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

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

} // namespace
} // namespace tarvo::library
