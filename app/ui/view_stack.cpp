#include "ui/view_stack.hpp"

#include <utility>

namespace tarvo::ui {

ViewStack::~ViewStack() {
    // Waiters learn that their views are gone; the controllers go with the stack (children).
    for (Entry &entry : _views) {
        entry.closed.complete(std::nullopt);
    }
}

async::Future<ViewResult> ViewStack::pushView(QObject *controller, QUrl view, QString kind) {
    const int row = depth();
    beginInsertRows({}, row, row);
    controller->setParent(this);
    _views.push_back({controller, controller, std::move(view), std::move(kind), {}});
    endInsertRows();
    // A controller deleted by someone else takes its view (and the ones above it) with it.
    connect(controller, &QObject::destroyed, this, [this](QObject *gone) {
        if (const auto index = _indexOf(gone)) {
            closeFrom(*index, std::nullopt);
        }
    });
    if (row > 0) {
        emit dataChanged(index(row - 1), index(row - 1), {coveredRole});
    }
    emit depthChanged();
    stackChanged();
    return _views.back().closed.future();
}

bool ViewStack::close(QObject *controller, ViewResult result) {
    const auto index = _indexOf(controller);
    if (!index) {
        return false;
    }
    closeFrom(*index, std::move(result));
    return true;
}

bool ViewStack::pop() {
    if (_views.empty()) {
        return false;
    }
    closeFrom(_views.size() - 1, std::nullopt);
    return true;
}

QObject *ViewStack::top() const { return _views.empty() ? nullptr : _views.back().controller.data(); }

int ViewStack::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : depth(); }

QVariant ViewStack::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= depth()) {
        return {};
    }
    const Entry &entry = _views[static_cast<std::size_t>(index.row())];
    switch (role) {
    case controllerRole:
        return QVariant::fromValue(entry.controller.data());
    case viewRole:
        return entry.view;
    case coveredRole:
        return index.row() + 1 < depth();
    case kindRole:
        return entry.kind;
    default:
        return {};
    }
}

QHash<int, QByteArray> ViewStack::roleNames() const {
    return {{controllerRole, "controller"}, {viewRole, "view"}, {coveredRole, "covered"}, {kindRole, "kind"}};
}

void ViewStack::closeFrom(std::size_t index, ViewResult result) {
    // The views leave the list before anyone hears of it, so a waiter that pushes or closes again
    // sees the stack as it now is.
    std::vector<Entry> closing(std::make_move_iterator(_views.begin() + static_cast<std::ptrdiff_t>(index)),
                               std::make_move_iterator(_views.end()));
    beginRemoveRows({}, static_cast<int>(index), depth() - 1);
    _views.erase(_views.begin() + static_cast<std::ptrdiff_t>(index), _views.end());
    endRemoveRows();
    if (!_views.empty()) {
        emit dataChanged(this->index(depth() - 1), this->index(depth() - 1), {coveredRole});
    }
    emit depthChanged();
    stackChanged();
    for (std::size_t i = closing.size(); i-- > 0;) {
        Entry &entry = closing[i];
        if (entry.controller) {
            entry.controller->disconnect(this);
            entry.controller->deleteLater();
        }
        entry.closed.complete(i == 0 ? std::move(result) : std::nullopt);
    }
}

std::optional<std::size_t> ViewStack::_indexOf(const QObject *controller) const {
    for (std::size_t i = 0; i < _views.size(); ++i) {
        if (_views[i].identity == controller) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace tarvo::ui
