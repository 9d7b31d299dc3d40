#pragma once

#include "domain/update/client_update_models.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tarvo::update {

// The reported counts rise report by report to `total`, each against that total.
inline void expectProgressRisingTo(const std::vector<UpdateDownloadProgress> &reports, std::int64_t total) {
    ASSERT_FALSE(reports.empty());
    std::int64_t last = 0;
    for (const auto &progress : reports) {
        EXPECT_GT(progress.receivedBytes, last);
        EXPECT_EQ(progress.totalBytes, total);
        last = progress.receivedBytes;
    }
    EXPECT_EQ(last, total);
    EXPECT_EQ(reports.back().fraction(), 1.0);
}

} // namespace tarvo::update
