#pragma once

#include "main/screens/nodes/nodes_page_inputs.hpp"
#include "main/screens/nodes/simple_nodes_page.hpp"

#include "features/notifications/notification_page_inputs.hpp"
#include "features/payment/payment_page_inputs.hpp"
#include "features/support/support_chat_page_inputs.hpp"

#include "base/async/future.hpp"
#include "services/control/control_session.hpp"

#include <QString>

#include <functional>

namespace tarvo::app {

// The node page in the secondary page frame: at every change of the full list's refresh counter
// it shows `simple()` while `simpleView()` holds, else the full list made when the page was opened.
struct NodeListPageInputs {
    std::function<bool()> simpleView;
    NodesPageInputs full;
    std::function<SimpleNodesPageInputs()> simple;
};

// A page the shell pushed: `closed` completes when the page is gone, by any means.
struct PushedPage {
    int id = 0;
    async::Future<void> closed;
};

// The pages the shell pushes over the main window, each in the secondary page frame (the payment
// pages as full pages). Implemented over the page navigator by the real pages.
class ShellPages {
public:
    virtual ~ShellPages() = default;

    virtual PushedPage pushNodeList(NodeListPageInputs inputs) = 0;
    virtual PushedPage pushPayment(PaymentPageInputs inputs) = 0;
    virtual PushedPage pushPaymentOrders(PaymentPageInputs inputs) = 0;
    virtual PushedPage pushNotificationCenter(NotificationCenterPageInputs inputs) = 0;
    virtual PushedPage pushSupportChat(SupportChatPageInputs inputs) = 0;

    // Whether the page is still shown, and whether nothing lies over it.
    [[nodiscard]] virtual bool isShown(int id) const = 0;
    [[nodiscard]] virtual bool isTop(int id) const = 0;
    virtual void close(int id) = 0;
    // Closes every pushed page.
    virtual void closeAll() = 0;
};

} // namespace tarvo::app
