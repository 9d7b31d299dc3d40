// The update run's one-shot cancellation.

#include "domain/update/update_cancellation_token.hpp"
#include "base/errors/update_exceptions.hpp"
#include "qt_app_fixture.hpp"
#include "base/time/clock.hpp"

#include <gtest/gtest.h>

namespace tarvo::update {
namespace {

class UpdateCancellationTokenTest : public testing::QtAppTest {};

TEST_F(UpdateCancellationTokenTest, CancellingOnceFailsAPendingWaitWithTheUpdateCancellation) {
    const UpdateCancellationToken token;
    EXPECT_FALSE(token.isCancelled());
    async::Promise<void> download; // completes only after the cancellation
    // Guarded before the cancellation, so the wait is already pending when cancel() is called.
    auto wait = token.token().guard(download.future());
    int cleanups = 0;
    auto registration = token.token().onCancel([&cleanups] { ++cleanups; });
    // Copies share one cancellation: cancelling the copy is seen through `token`. The second call
    // does nothing more, so the cleanup runs once.
    const UpdateCancellationToken copy = token;
    copy.cancel();
    copy.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(cleanups, 1);
    try {
        await(std::move(wait));
        ADD_FAILURE() << "the wait went on";
    } catch (const UpdateCancelledException &e) {
        EXPECT_EQ(e.code(), QStringLiteral("cancelled"));
    }
    download.complete();
    // Waiting for the cancellation after it has happened must return normally. The token is passed
    // as a parameter, which the coroutine copies into its own frame, so it doesn't rely on
    // captures of the temporary lambda.
    EXPECT_NO_THROW(await([](UpdateCancellationToken t) -> QCoro::Task<void> { co_await t.cancelled(); }(token)));
}

} // namespace
} // namespace tarvo::update
