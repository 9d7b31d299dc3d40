#pragma once
// The sign-in gate's screen in a window of its own, driven by key and mouse like a user would, and
// read by view key.

#include "features/control/control_gate.hpp"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tarvo::testing {

class GateView {
public:
    explicit GateView(control::ControlGate &gate) {
        _view.setInitialProperties({{QStringLiteral("gate"), QVariant::fromValue<QObject *>(&gate)},
                                    {QStringLiteral("versionLabel"), QStringLiteral("v1.5.3")}});
        _view.setResizeMode(QQuickView::SizeRootObjectToView);
        _view.setSource(QUrl(QStringLiteral("qrc:/tarvo/app/ControlGatePage.qml")));
        EXPECT_EQ(_view.status(), QQuickView::Ready) << _view.errors().value(0).toString().toStdString();
        _view.resize(480, 800);
        _view.show();
        _view.requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&_view));
    }

    [[nodiscard]] QQuickView &window() { return _view; }
    [[nodiscard]] QQuickItem *item(const char *name) const {
        return _view.rootObject() == nullptr ? nullptr
                                             : _view.rootObject()->findChild<QQuickItem *>(QLatin1String(name));
    }
    // Shown: the item and every item it lies in.
    [[nodiscard]] bool shown(const char *name) const {
        const QQuickItem *found = item(name);
        return found != nullptr && found->isVisible();
    }
    [[nodiscard]] QString text(const char *name) const {
        const QQuickItem *found = item(name);
        return found == nullptr ? QStringLiteral("<missing>") : found->property("text").toString();
    }

    // Clicks the item's centre, as the mouse would.
    void click(const char *name) {
        QQuickItem *found = item(name);
        ASSERT_NE(found, nullptr) << name;
        const QPointF centre = found->mapToScene(QPointF(found->width() / 2, found->height() / 2));
        QTest::mouseClick(&_view, Qt::LeftButton, {}, centre.toPoint());
    }
    // Clicks into the field and types the text (ASCII), key by key.
    void type(const char *name, const QString &text) {
        click(name);
        typeText(text);
    }
    // Types into the field that has the focus.
    void typeText(const QString &text) {
        for (const QChar character : text) {
            QTest::keyClick(&_view, character.toLatin1());
        }
    }
    void press(Qt::Key key) { QTest::keyClick(&_view, key); }

private:
    QQmlEngine _engine;
    QQuickView _view{&_engine, nullptr};
};

} // namespace tarvo::testing
