#pragma once
// The control client's view of a reply body and of its readers: the body must parse as a JSON
// object, and a reader may refuse what it reads only with one of the application's errors. Any
// other exception escapes and ends the run.

#include "fuzz_check.hpp"

#include "errors/app_exception.hpp"
#include "json/json_readers.hpp"
#include "json/json_writer.hpp"

#include <optional>

namespace tarvo::fuzz {

[[nodiscard]] inline std::optional<json::Json> controlReply(const std::uint8_t *data, std::size_t size) {
    try {
        json::Json reply = json::parse(textOf(data, size));
        if (reply.is_object()) {
            return reply;
        }
    } catch (const FormatException &) {
    }
    return std::nullopt;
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
