// The update helper's command-line splitter: any text splits into at least the program name,
// and the arguments, quoted back by the standard rules, split again into the same arguments.

#include "fuzz_check.hpp"

#include "tarvo/updater/command_line.hpp"

#include <string>
#include <vector>

using tarvo::updater::SplitWindowsCommandLine;

namespace {

// The program name takes no escapes: it is quoted whole when it is empty or holds a blank (a
// name that came from quotes never holds one).
std::string quotedProgram(const std::string &program) {
    const bool needsQuotes = program.empty() || program.find_first_of(" \t") != std::string::npos;
    return needsQuotes ? '"' + program + '"' : program;
}

// An argument as the standard quoting writes it: backslashes doubled before a quote and before
// the closing quote, quotes escaped.
std::string quotedArgument(const std::string &argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
        return argument;
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, '\\');
    return out + '"';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::vector<std::string> arguments = SplitWindowsCommandLine(tarvo::fuzz::textOf(data, size));
    tarvo::fuzz::check(!arguments.empty(), "a command line always yields the program name");
    std::string line = quotedProgram(arguments.front());
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        line += ' ' + quotedArgument(arguments[i]);
    }
    tarvo::fuzz::check(SplitWindowsCommandLine(line) == arguments,
                       "quoted back by the standard rules, the arguments split the same again");
    return 0;
}
