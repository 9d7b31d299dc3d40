/*
 * Creates the one-thread worker pool on first use, and syncs a file by emptying Qt's buffer before
 * asking the operating system to write its own.
 */
#include "services/diagnostics/diagnostic_io.hpp"

#include "base/async/worker_pool.hpp"

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tarvo::diagnostics::io {

QThreadPool &workerPool() {
    static async::WorkerPool pool(1);
    return pool.pool();
}

bool syncToDisk(QFile &file) {
    if (!file.flush()) {
        return false;
    }
#ifdef Q_OS_WIN
    return ::_commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

} // namespace tarvo::diagnostics::io
