#pragma once

#include "base/errors/app_exception.hpp"
#include "base/json/json_readers.hpp"
#include "base/json/json_writer.hpp"
#include "base/time/iso8601.hpp"

#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace tarvo::control::testing {

inline json::Json parsed(const std::string &text) { return json::parse(text); }

inline std::string written(const json::Json &value) { return json::writeCompact(value); }

inline Instant at(const char *text) {
    const auto instant = parseIso8601(text);
    EXPECT_TRUE(instant) << text;
    return instant.value_or(Instant());
}

// A reader case: the reply text and whether the reader must refuse it with a format error.
struct ReaderCase {
    const char *name;
    std::string reply;
    bool refused;
};

// Runs `read` on every case: refused ones must fail with a FormatException, the others not.
template <typename Read>
void expectReaderVerdicts(const std::vector<ReaderCase> &cases, Read read) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refused) {
            EXPECT_THROW((void)read(parsed(c.reply)), FormatException);
        } else {
            EXPECT_NO_THROW((void)read(parsed(c.reply)));
        }
    }
}

} // namespace tarvo::control::testing
