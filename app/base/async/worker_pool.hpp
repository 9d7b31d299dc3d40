#pragma once

#include <QThreadPool>

namespace tarvo::async {

// A thread pool of a fixed number of threads apart from Qt's global one, for work whose order or
// share of the processor its owner decides. Kept as a function's static, it lives as long as the
// program and waits for its threads at the program's end.
class WorkerPool {
public:
    explicit WorkerPool(int threads) { _pool.setMaxThreadCount(threads); }
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    [[nodiscard]] QThreadPool &pool() noexcept { return _pool; }

private:
    QThreadPool _pool;
};

} // namespace tarvo::async
