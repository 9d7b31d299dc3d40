#pragma once

#include "platforms/process/process_runner.hpp"
#include "base/time/clock.hpp"

namespace tarvo::platforms {

// ProcessRunner over QProcess on the current thread's event loop; time limits use `clock`.
class QtProcessRunner final : public ProcessRunner {
public:
    explicit QtProcessRunner(Clock &clock) : _clock(clock) {}

    [[nodiscard]] QCoro::Task<ProcessResult> run(ProcessCommand command, RunOptions options) override;
    [[nodiscard]] QCoro::Task<std::unique_ptr<ChildProcess>> start(ProcessCommand command,
                                                                  OutputHandler onOutput) override;
    qint64 startDetached(const ProcessCommand &command) override;

private:
    Clock &_clock;
};

} // namespace tarvo::platforms
