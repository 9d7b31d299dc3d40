#pragma once

#include "http/fault_injector.hpp"
#include "http/route_table.hpp"

#include <QAbstractHttpServer>

#include <functional>

namespace tarvo::devserver {

// Serves a route table over HTTP or HTTPS and plays the faults set for its routes. Routes under
// "/_dev/" are the admin routes: they answer only peers on a loopback address and never fail by
// a fault. Answers are written onto the connection directly, so a fault can hold an answer back,
// send a broken one or close the connection.
class DevHttpServer final : public QAbstractHttpServer {
public:
    using DeviceRevoker = std::function<void(const ApiRequest &)>;

    DevHttpServer(const RouteTable &routes, FaultInjector &faults, DeviceRevoker revokeDevice);

    // Called after each answer of a route, so that what the request changed can be kept.
    void onAnswered(std::function<void()> hook) { _answered = std::move(hook); }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    [[nodiscard]] ApiReply answer(const Route &route, const ApiRequest &request) const;
    void play(const Fault &fault, const Route &route, const ApiRequest &request, QTcpSocket *socket);
    void answered() const;

    const RouteTable &_routes;
    FaultInjector &_faults;
    DeviceRevoker _revokeDevice;
    std::function<void()> _answered;
};

} // namespace tarvo::devserver
