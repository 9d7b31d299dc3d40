// Replays a fuzz target's seed corpus and the inputs of the faults it found, so the target's
// checks run under the test lane's sanitizers in every test build.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
// Defined by the targets that prepare something once (a Qt application).
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {

std::vector<std::filesystem::path> inputsIn(const std::filesystem::path &folder) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(folder)) {
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

void replay(const std::filesystem::path &file) {
    // Named before the run: a failed check aborts the program.
    std::cerr << "replaying " << file.string() << std::endl;
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(in.bad()) << file;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

// Named after the target: FuzzReplay.<target>.
TEST(FuzzReplay, TARVO_FUZZ_TARGET) {
    if (LLVMFuzzerInitialize) {
        static int argc = 1;
        static char name[] = "tarvo-fuzz-replay";
        static char *args[] = {name, nullptr};
        static char **argv = args;
        LLVMFuzzerInitialize(&argc, &argv);
    }
    const auto seeds = inputsIn(TARVO_FUZZ_CORPUS);
    EXPECT_FALSE(seeds.empty()) << "no seed corpus in " << TARVO_FUZZ_CORPUS;
    for (const auto &file : seeds) {
        replay(file);
    }
    for (const auto &file : inputsIn(TARVO_FUZZ_REGRESSIONS)) {
        replay(file);
    }
}

} // namespace
