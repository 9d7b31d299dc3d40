#pragma once
// The core's control API on loopback: GET and PATCH "/configs" for the routing mode. When a secret
// is configured, every request must carry it as "Authorization: Bearer <secret>".

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <string>

namespace tarvo::standin {

class ControlApi : public QObject {
public:
    ControlApi(std::string mode, std::string secret, QObject *parent);
    bool listen(const QString &host, quint16 port, QString &error);

private:
    struct Answer {
        int status;
        QByteArray body;
    };
    void serve(class QTcpSocket *client);
    [[nodiscard]] Answer answer(const QByteArray &method, const QByteArray &path, const QByteArray &authorization,
                                const QByteArray &body);

    QTcpServer _server;
    std::string _mode;
    std::string _secret;
};

} // namespace tarvo::standin
