// The update helper's option parser on a command line split as the helper splits its own: an
// accepted command line names a process, a token fit for file names and six absolute, tidied
// paths, and validating the update over them never fails in another way than by its verdict.

#include "fuzz_check.hpp"

#include "fake_updater_os.hpp"
#include "tarvo/update/handover_contract.hpp"
#include "tarvo/updater/command_line.hpp"
#include "tarvo/updater/path_helpers.hpp"
#include "tarvo/updater/update_files.hpp"
#include "tarvo/updater/updater_options.hpp"

using namespace tarvo::updater;

namespace {

bool isTidyFullPath(const std::string &path) {
    return path.size() >= 3 && path[1] == ':' && path[2] == '\\' && TidyFullPath(path, PathStyle::windows) == path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    testing::FakeUpdaterOs os;
    const auto options = ParseUpdaterOptions(SplitWindowsCommandLine(tarvo::fuzz::textOf(data, size)), os);
    if (!options) {
        return 0;
    }
    tarvo::fuzz::check(options->processId != 0, "an accepted command line names a process");
    tarvo::fuzz::check(tarvo::update::IsValidUpdateToken(options->healthToken),
                       "an accepted token is fit for file names");
    for (const std::string *path : {&options->staging, &options->target, &options->backup, &options->healthFile,
                                    &options->readyFile, &options->logFile}) {
        tarvo::fuzz::check(isTidyFullPath(*path), "every accepted path is absolute and tidied");
    }

    // The folders exist, so validation looks at the staged files and the marker paths too.
    os.addFolder(options->target);
    os.addFile(JoinPath(options->staging, tarvo::update::kTokenMarkerName, PathStyle::windows),
               options->healthToken);
    const ValidationResult verdict = ValidateUpdate(*options, os);
    tarvo::fuzz::check(verdict.ok || !verdict.reason.empty(), "a refused update gives its reason");
    (void)IsStagedRelease(*options, os);
    return 0;
}
