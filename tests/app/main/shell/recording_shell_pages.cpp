/*
 * Keeps a stack of pushed pages in memory and logs the pushes and closes, so a test can see what
 * was opened and end it by hand. The typed push methods meet in one helper, which hands back an id
 * and a future. That future completes when the page with the same id is closed, singly or through
 * closeAll.
 */
#include "shell/recording_shell_pages.hpp"

#include <algorithm>

namespace tarvo::app {

PushedPage RecordingShellPages::_push(QString kind, Inputs inputs) {
    calls.append(QStringLiteral("push:") + kind);
    Page page{_nextId++, std::move(kind), std::move(inputs), {}};
    // The future is taken while the page is still local, because the next line moves the promise
    // into the stack.
    PushedPage pushed{page.id, page.closing.future()};
    _open.push_back(std::move(page));
    return pushed;
}

PushedPage RecordingShellPages::pushNodeList(NodeListPageInputs inputs) {
    return _push(QStringLiteral("nodes"), std::move(inputs));
}

PushedPage RecordingShellPages::pushPayment(PaymentPageInputs inputs) {
    return _push(QStringLiteral("payment"), std::move(inputs));
}

PushedPage RecordingShellPages::pushPaymentOrders(PaymentPageInputs inputs) {
    return _push(QStringLiteral("payment_orders"), std::move(inputs));
}

PushedPage RecordingShellPages::pushNotificationCenter(NotificationCenterPageInputs inputs) {
    return _push(QStringLiteral("notifications"), std::move(inputs));
}

PushedPage RecordingShellPages::pushSupportChat(SupportChatPageInputs inputs) {
    return _push(QStringLiteral("support"), std::move(inputs));
}

bool RecordingShellPages::isShown(int id) const {
    return std::any_of(_open.begin(), _open.end(), [id](const Page &page) { return page.id == id; });
}

bool RecordingShellPages::isTop(int id) const { return !_open.empty() && _open.back().id == id; }

void RecordingShellPages::close(int id) {
    const auto found = std::find_if(_open.begin(), _open.end(), [id](const Page &page) { return page.id == id; });
    if (found == _open.end()) {
        return;
    }
    // The page leaves the stack before its promise completes, so a waiter that resumes at once
    // finds it no longer shown and may push or close others. An unknown or already closed id
    // returns above without a log entry.
    Page page = std::move(*found);
    _open.erase(found);
    calls.append(QStringLiteral("close:") + page.kind);
    page.closing.complete();
}

void RecordingShellPages::closeAll() {
    while (!_open.empty()) {
        close(_open.back().id);
    }
}

const RecordingShellPages::Page *RecordingShellPages::top(const QString &kind) const {
    // Searches from the back, so of two open pages of one kind the later push is found.
    const auto found =
        std::find_if(_open.rbegin(), _open.rend(), [&kind](const Page &page) { return page.kind == kind; });
    return found == _open.rend() ? nullptr : &*found;
}

} // namespace tarvo::app
