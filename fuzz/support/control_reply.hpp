#pragma once
// The control client's view of a reply body and of its readers: the body must parse as a JSON
// object, and a reader may refuse what it reads only with one of the application's errors. Any
// other exception escapes and ends the run.

#include "fuzz_check.hpp"

#include "base/errors/app_exception.hpp"
#include "base/json/json_readers.hpp"
#include "base/json/json_writer.hpp"

#include <utility>

namespace tarvo::fuzz {

// Runs `read` on the body when it is a JSON object; the value for LLVMFuzzerTestOneInput.
template <typename Read> int readControlReply(const std::uint8_t *data, std::size_t size, Read &&read) {
    json::Json reply;
    try {
        reply = json::parse(textOf(data, size));
    } catch (const FormatException &) {
        return 0;
    }
    if (reply.is_object()) {
        read(std::as_const(reply));
    }
    return 0;
}

template <typename Read> void readRefusingOnlyWithAppErrors(Read &&read) {
    try {
        read();
    } catch (const AppException &) {
    }
}

// A record read from the stored form of its own writing is the same record.
template <typename Model> void checkStoredFormReadsBack(const Model &model, const char *what) {
    const json::Json stored = json::parse(json::writeCompact(model.toJson()));
    check(Model::fromJson(stored) == model, what);
}

} // namespace tarvo::fuzz
