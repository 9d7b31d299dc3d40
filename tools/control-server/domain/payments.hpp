#pragma once

#include "domain/accounts.hpp"

#include <deque>
#include <string>

namespace tarvo::devserver {

// The plan catalog and the accounts' orders. An order's checkout page ("/checkout/{number}",
// opened in the browser) stands in for the payment provider: visiting it pays the order, which
// extends the account's membership; confirmation then reports the order as paid. The loopback-only
// "/_dev/" routes serve the methods' icons and settle an order as failed or cancelled.
class Payments {
public:
    Payments(const DemoContext &context, Accounts &accounts, const Json &seed);
    void addRoutes(RouteTable &routes);

    // The orders as a state to keep across runs, and the restore that replaces them with a kept
    // state (a malformed one throws and changes nothing).
    [[nodiscard]] Json saveState() const;
    void restoreState(const Json &state);

private:
    struct Order {
        std::string accountId;
        std::string requestId;
        Json record; // the order as the API shows it
    };

    [[nodiscard]] ApiReply catalog(const ApiRequest &request);
    [[nodiscard]] ApiReply orders(const ApiRequest &request);
    [[nodiscard]] ApiReply create(const ApiRequest &request);
    [[nodiscard]] ApiReply confirm(const ApiRequest &request);
    [[nodiscard]] ApiReply remove(const ApiRequest &request);
    [[nodiscard]] ApiReply checkout(const ApiRequest &request);
    // Development only: settles an order "failed" or "cancelled" with a reconciliation error.
    [[nodiscard]] ApiReply settle(const ApiRequest &request);
    [[nodiscard]] Order &ownOrder(const Account &account, const std::string &number);
    [[nodiscard]] const Json *plan(const std::string &id) const;
    [[nodiscard]] const Json *method(std::int64_t id) const;

    const DemoContext &_context;
    Accounts &_accounts;
    Json _catalog;
    std::deque<Order> _orders;
    int _nextNumber = 1;
};

} // namespace tarvo::devserver
