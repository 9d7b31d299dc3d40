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
        failed,     // the folder is not an absolute path, or the lock or the socket cannot be created
    };

    // `folder` is private to the user (the runtime folder: only the user can reach it); empty
    // when the runtime folder is unknown.
    static QString defaultFolder();

    SingleInstance(const QString& folder, std::function<void()> onActivationRequested);

    Claim claim();

private:
    void _askRunningInstance();
    void _serveConnection();

    bool _folderKnown;  // an absolute folder; a relative one would put the lock wherever the host was started
    QString _serverName;
    QLockFile _lock;
    std::function<void()> _onActivationRequested;
    QLocalServer _server;
};

}  // namespace tarvo::host
