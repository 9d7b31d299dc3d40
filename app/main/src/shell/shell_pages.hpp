#pragma once

#include "async/future.hpp"
#include "control/control_api_client.hpp"
#include "control/control_credential_store.hpp"
#include "control/control_session.hpp"
#include "domain/connection/connection_modes.hpp"
#include "domain/control/notification_models.hpp"
#include "domain/control/support_models.hpp"
#include "domain/node/node_info.hpp"
#include "domain/node/node_sort.hpp"

#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo::app {

// The text of a key in the shell's current language.
using TextLookup = std::function<QString(const QString &key)>;

// The full node list. It reads every value through its getters at each rebuild.
struct NodesPageInputs {
    std::function<std::vector<node::NodeInfo>()> nodes;
    std::function<int()> selectedIndex;
    std::function<connection::ConnectionState()> connectionState;
    std::function<bool()> probing;
    // A single test of the card at the position (the page's probe mode does not change the test).
    std::function<QCoro::Task<void>(int position)> onProbeNode;
    // True when the card is connected at the end.
    std::function<QCoro::Task<bool>(int position)> onConnectNode;
    std::function<QCoro::Task<void>()> onRunTest;
    std::function<node::NodeSort()> sort;
    std::function<QCoro::Task<void>(node::NodeSort)> onSortChanged;
    // "_all" or an exit country code.
    std::function<QString()> regionFilter;
    std::function<QCoro::Task<void>(QString)> onRegionFilterChanged;
};

// One row of the simple list: the node, its label and the country code its flag shows.
struct SimpleNodeChoice {
    QString controlNodeId;
    QString label;
    std::optional<QString> countryCode;

    bool operator==(const SimpleNodeChoice &) const = default;
};

// The simple node chooser, built anew from the shell's state at each rebuild.
struct SimpleNodesPageInputs {
    QString title;
    QString emptyText;
    QString connectText;
    QString connectedText;
    QString connectingText;
    std::vector<SimpleNodeChoice> choices; // in display order
    std::optional<QString> connectedControlNodeId;
    bool busy = false;
    // A failure reaches the page's own caller.
    std::function<QCoro::Task<void>(QString controlNodeId)> onConnect;
};

// The node page in the secondary page frame: at every change of `refresh` it shows `simple()`
// while `simpleView()` holds, else the full list made when the page was opened.
struct NodeListPageInputs {
    std::function<int()> refresh;
    std::function<bool()> simpleView;
    NodesPageInputs full;
    std::function<SimpleNodesPageInputs()> simple;
};

struct PaymentPageInputs {
    control::ControlSession session;
    TextLookup text;
};

struct PaymentOrdersPageInputs {
    control::ControlSession session;
    TextLookup text;
};

struct NotificationCenterPageInputs {
    control::ControlSession session;
    QString languageName;
    control::ControlNotificationInbox inbox;
    // A forced refresh; answers the new inbox.
    std::function<QCoro::Task<control::ControlNotificationInbox>()> onRefresh;
    std::function<QCoro::Task<control::ControlNotificationInbox>()> onMarkAllRead;
    // After the page has told the server that the message is read.
    std::function<void(QString messageId)> onMarkRead;
    std::function<QCoro::Task<void>(control::ControlNotification)> onAction;
    std::optional<control::ControlNotification> initialMessage;
};

struct SupportChatPageInputs {
    std::shared_ptr<control::ControlApiClient> client;
    std::optional<QString> accessToken; // none for a guest
    TextLookup text;
    std::optional<QString> diagnosticId;
    std::optional<control::SupportConversationSnapshot> initialSnapshot;
    // Where a guest keeps its guest token and conversation id.
    std::shared_ptr<control::ControlCredentialStore> credentials;
    std::function<void()> flushDiagnostics;
    // The unread count of each snapshot the page applies, and 0 once it has marked the conversation read.
    std::function<void(std::int64_t unread)> onUnread;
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
    virtual PushedPage pushPaymentOrders(PaymentOrdersPageInputs inputs) = 0;
    virtual PushedPage pushNotificationCenter(NotificationCenterPageInputs inputs) = 0;
    virtual PushedPage pushSupportChat(SupportChatPageInputs inputs) = 0;

    // The node page's refresh counter moved on: an open node page rebuilds.
    virtual void nodeListRefreshed() = 0;
    // Whether the page is still shown, and whether nothing lies over it.
    [[nodiscard]] virtual bool isShown(int id) const = 0;
    [[nodiscard]] virtual bool isTop(int id) const = 0;
    virtual void close(int id) = 0;
    // Closes every pushed page.
    virtual void closeAll() = 0;
};

} // namespace tarvo::app
