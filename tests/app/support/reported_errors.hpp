#pragma once

#include "base/async/spawn.hpp"
#include "base/errors/app_exception.hpp"

#include <QString>

#include <vector>

namespace tarvo::testing {

// Collects the text of every error that reaches the last-resort sink while it exists.
class ReportedErrors {
public:
    ReportedErrors() {
        async::setUncaughtErrorSink([this](std::exception_ptr error) { texts.push_back(describeException(error)); });
    }
    ~ReportedErrors() { async::setUncaughtErrorSink({}); }
    ReportedErrors(const ReportedErrors &) = delete;
    ReportedErrors &operator=(const ReportedErrors &) = delete;

    std::vector<QString> texts;
};

} // namespace tarvo::testing
