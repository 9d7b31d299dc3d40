#include "single_instance.hpp"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include <utility>

namespace tarvo::host {
namespace {

const QByteArray kActivateRequest = QByteArrayLiteral("activate\n");
constexpr int kConnectTimeoutMs = 2000;

}  // namespace

QString SingleInstance::defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

SingleInstance::SingleInstance(const QString& folder, std::function<void()> onActivationRequested)
    : _folderKnown(!folder.isEmpty() && QDir::isAbsolutePath(folder)),
      _serverName(QDir(folder).filePath(QStringLiteral("tarvo-single-instance"))),
      _lock(QDir(folder).filePath(QStringLiteral("tarvo-single-instance.lock"))),
      _onActivationRequested(std::move(onActivationRequested)) {
    // Held for the life of the process, however long; a lock whose process has ended (a
    // crashed run) is taken over.
    _lock.setStaleLockTime(0);
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&_server, &QLocalServer::newConnection, &_server, [this] { _serveConnection(); });
}

SingleInstance::Claim SingleInstance::claim() {
    if (!_folderKnown) {
        return Claim::failed;
    }
    if (!_lock.tryLock(0)) {
        if (_lock.error() != QLockFile::LockFailedError) {
            return Claim::failed;
        }
        _askRunningInstance();
        return Claim::secondary;
    }
    // Holding the lock, any socket still there was left by a run that ended without removing it.
    QLocalServer::removeServer(_serverName);
    return _server.listen(_serverName) ? Claim::primary : Claim::failed;
}

void SingleInstance::_askRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(_serverName);
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        return;  // still starting, so its window will appear by itself
    }
    socket.write(kActivateRequest);
    socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
}

void SingleInstance::_serveConnection() {
    while (QLocalSocket* socket = _server.nextPendingConnection()) {
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            // A later start sends one short request; anything else closes the connection.
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kActivateRequest.size()) {
                    socket->abort();
                }
                return;
            }
            if (socket->readLine(kActivateRequest.size() + 1) == kActivateRequest) {
                _onActivationRequested();
            }
            socket->disconnectFromServer();
        });
    }
}

}  // namespace tarvo::host
