// The update helper's small-file reader: what it returns is valid UTF-8 of at most the marker
// size, without trailing line ends or blanks.

#include "fuzz_check.hpp"

#include "fake_updater_os.hpp"
#include "tarvo/update/handover_contract.hpp"
#include "tarvo/updater/text_codec.hpp"
#include "tarvo/updater/update_files.hpp"

#include <string>

using namespace tarvo::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string path = "C:\\Users\\me\\AppData\\Local\\Temp\\tarvo-update-ready-t1.marker";
    testing::FakeUpdaterOs os;
    os.addFile(path, std::string(tarvo::fuzz::textOf(data, size)));
    const auto text = ReadSmallTextFile(os, path);
    if (size > tarvo::update::kMaxMarkerBytes) {
        tarvo::fuzz::check(!text, "a file above the marker size is not read");
    }
    if (!text) {
        return 0;
    }
    tarvo::fuzz::check(text->size() <= size, "the text comes from the file");
    tarvo::fuzz::check(IsValidUtf8(*text), "the text is valid UTF-8");
    tarvo::fuzz::check(TrimTrailingLineEnds(*text) == *text, "the text has no trailing line ends or blanks");
    tarvo::fuzz::check(Utf8ToWide(*text).empty() == text->empty(), "the text converts to UTF-16");
    return 0;
}
