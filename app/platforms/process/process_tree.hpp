#pragma once

#include <QProcess>

#include <memory>

namespace tarvo::platforms {

// Keeps a child and every process it starts together, so that they end as one: the child leads
// its own process group (POSIX), or is created inside a job object of its own and leads its own
// console process group (Windows). A time limit or a kill then ends the grandchildren too.
class ProcessTree {
public:
    ProcessTree();
    // Ends whatever is still running in the tree (on Windows the job goes with it).
    ~ProcessTree();
    ProcessTree(const ProcessTree &) = delete;
    ProcessTree &operator=(const ProcessTree &) = delete;

    // Before QProcess::start.
    void prepare(QProcess &process);
    // After QProcess::start returned.
    void started(const QProcess &process);

    // Asks the tree to end: SIGTERM to the group (POSIX); a console break event to the child's
    // group (Windows: a console program such as the proxy core ignores the WM_CLOSE that
    // QProcess::terminate posts), or QProcess::terminate for a child without a console.
    void requestTermination(QProcess &process);
    // Ends every process of the tree at once.
    void kill(QProcess &process);

private:
    struct Native;
    std::unique_ptr<Native> _native;
};

} // namespace tarvo::platforms
