#pragma once

#include "main/shell/shell_pages.hpp"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

namespace tarvo::app {

// The shell's pages in the tests: each push is kept on a stack with its inputs, and stays open
// until it is closed. Pages still open when this goes fail their waiters with a broken promise.
class RecordingShellPages final : public ShellPages {
public:
    using Inputs =
        std::variant<NodeListPageInputs, PaymentPageInputs, NotificationCenterPageInputs, SupportChatPageInputs>;

    struct Page {
        int id = 0;
        QString kind; // "nodes", "payment", "payment_orders", "notifications", "support"
        Inputs inputs;
        async::Promise<void> closing;
    };

    PushedPage pushNodeList(NodeListPageInputs inputs) override;
    PushedPage pushPayment(PaymentPageInputs inputs) override;
    PushedPage pushPaymentOrders(PaymentPageInputs inputs) override;
    PushedPage pushNotificationCenter(NotificationCenterPageInputs inputs) override;
    PushedPage pushSupportChat(SupportChatPageInputs inputs) override;
    [[nodiscard]] bool isShown(int id) const override;
    [[nodiscard]] bool isTop(int id) const override;
    void close(int id) override;
    void closeAll() override;

    // The open pages, the first pushed first.
    [[nodiscard]] const std::vector<Page> &open() const noexcept { return _open; }
    // The top open page of a kind, or none.
    [[nodiscard]] const Page *top(const QString &kind) const;
    template <typename T> [[nodiscard]] const T *topInputs(const QString &kind) const {
        const Page *page = top(kind);
        return page ? std::get_if<T>(&page->inputs) : nullptr;
    }

    // Every push ("push:<kind>") and close ("close:<kind>"), in order.
    QStringList calls;

private:
    PushedPage _push(QString kind, Inputs inputs);

    std::vector<Page> _open;
    int _nextId = 1;
};

} // namespace tarvo::app
