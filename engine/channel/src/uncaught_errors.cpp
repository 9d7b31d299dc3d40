/*
 * Passes exceptions that have no other receiver to one sink shared by the whole process, or to
 * standard error when none is installed.
 */
#include "tarvo/channel/uncaught_errors.hpp"

#include <cstdio>

namespace tarvo::channel {
namespace {

UncaughtErrorSink& installedSink() {
    // Built on the first call, so it is ready even for code that runs during static
    // initialization.
    static UncaughtErrorSink sink;
    return sink;
}

void writeToStandardError(const char* where, std::exception_ptr error) {
    try {
        // Rethrowing is how the stored exception's type, and with it what(), becomes reachable.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvo: %s threw: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "tarvo: %s threw an unknown exception\n", where);
    }
    std::fflush(stderr);
}

}  // namespace

void setUncaughtErrorSink(UncaughtErrorSink sink) {
    installedSink() = std::move(sink);
}

void reportUncaughtError(const char* where, std::exception_ptr error) noexcept {
    try {
        if (const UncaughtErrorSink& sink = installedSink()) {
            sink(where, error);
        } else {
            writeToStandardError(where, error);
        }
    } catch (...) {
        // The last resort has nowhere further to send its own failure.
    }
}

}  // namespace tarvo::channel
