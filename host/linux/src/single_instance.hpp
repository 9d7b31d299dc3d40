#pragma once
// One running host per user. The running instance holds a lock file in the user's runtime
// folder and listens on a local socket beside it; a later start finds the lock held, asks the
// running instance over the socket to bring its window to the front, and ends.

#include <QLocalServer>
#include <QLockFile>
#include <QString>

#include <functional>

namespace tarvo::host {

class SingleInstance {
public:
    enum class Claim {
        primary,    // this process is the running instance and listens for later starts
        secondary,  // another instance runs (and was asked to show its window if it could be reached)
        failed,     // the lock or the socket cannot be created
    };

    // `folder` is private to the user (the runtime folder: only the user can reach it).
    static QString defaultFolder();

    SingleInstance(const QString& folder, std::function<void()> onActivationRequested);

    Claim claim();

private:
    void _askRunningInstance();
    void _serveConnection();

    QString _serverName;
    QLockFile _lock;
    std::function<void()> _onActivationRequested;
    QLocalServer _server;
};

}  // namespace tarvo::host
