#pragma once

#include "base/async/future.hpp"

#include <QAbstractListModel>
#include <QPointer>
#include <QUrl>
#include <QVariant>

#include <optional>
#include <vector>

namespace tarvo::ui {

// The result a pushed page or a modal view was closed with; none when it was closed by its back
// button, dismissed, popped, or went away with its owner.
using ViewResult = std::optional<QVariant>;

// Views stacked over the window, bottom to top, each awaited for the result it closes with. Each
// row is a controller and the QML file that shows it; the view layer only draws the rows. A
// controller is owned by the stack from its push on and deleted once its view has closed, so
// whatever it opened with itself as owner closes too. Closing a view closes the ones above it.
class ViewStack : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int depth READ depth NOTIFY depthChanged)
    Q_PROPERTY(QObject *top READ top NOTIFY depthChanged)

public:
    enum Role { controllerRole = Qt::UserRole + 1, viewRole, coveredRole, kindRole };

    ~ViewStack() override;

    // Closes the view of `controller` with `result`, and every view above it (with none). False
    // when the controller is not in the stack.
    bool close(QObject *controller, ViewResult result = std::nullopt);
    // Closes the top view without a result (a back action or a dismissal). False when empty.
    Q_INVOKABLE bool pop();
    // Closes the view of `controller` without a result (its backdrop was tapped).
    Q_INVOKABLE bool dismiss(QObject *controller) { return close(controller); }

    [[nodiscard]] int depth() const { return static_cast<int>(_views.size()); }
    // The controller of the top view; none while the stack is empty.
    [[nodiscard]] QObject *top() const;
    [[nodiscard]] bool contains(const QObject *controller) const { return _indexOf(controller).has_value(); }

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    void depthChanged();

protected:
    using QAbstractListModel::QAbstractListModel;

    // `kind` is what the view layer tells the rows apart by ("page", "sheet", "dialog").
    async::Future<ViewResult> pushView(QObject *controller, QUrl view, QString kind);
    void closeFrom(std::size_t index, ViewResult result);
    // Runs after rows were added or removed, before anyone awaiting a result resumes.
    virtual void stackChanged() {}

private:
    struct Entry {
        const QObject *identity; // compared after the controller has gone
        QPointer<QObject> controller;
        QUrl view;
        QString kind;
        async::Promise<ViewResult> closed;
    };

    [[nodiscard]] std::optional<std::size_t> _indexOf(const QObject *controller) const;

    std::vector<Entry> _views;
};

} // namespace tarvo::ui
