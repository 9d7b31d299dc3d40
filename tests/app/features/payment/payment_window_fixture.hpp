#pragma once

#include "payment_page_fixture.hpp"

#include "features/payment/payment_icon_cache.hpp"
#include "features/payment/payment_module.hpp"

#include <QQuickItem>

namespace tarvo::testing {

// Icon downloads where the test has no icon server: every one fails, at once or, while `held` is
// set, once it completes.
class UnreachableIcons final : public http::HttpClientFactory {
public:
    [[nodiscard]] std::unique_ptr<http::HttpClient> create() override { return std::make_unique<Client>(*this); }

    std::optional<async::Future<void>> held;
    int opened = 0;

private:
    class Client final : public http::HttpClient {
    public:
        explicit Client(UnreachableIcons &factory) : _factory(factory) {}
        QCoro::Task<std::unique_ptr<http::HttpResponseStream>> open(http::HttpRequest,
                                                                    std::optional<async::CancellationToken>) override {
            ++_factory.opened;
            if (auto held = _factory.held) {
                co_await *held;
            }
            throw http::HttpException(http::HttpFailureKind::connectionRefused, QStringLiteral("no icon server"));
        }
        void close() override {}

    private:
        UnreachableIcons &_factory;
    };
};

// The payment pages in a real window: pushed on the window's navigator, with its dialogs, notices
// and language, their texts in the window's language, and icons from a cache on a folder of the
// test's own.
class PaymentWindowFixture : public PaymentPageFixture {
protected:
    PaymentWindowFixture() { app::registerPaymentModule(window.engine(), icons); }

    PaymentPageServices services() override {
        auto services = PaymentPageFixture::services();
        services.navigator = &screen.navigator;
        services.modals = &screen.modals;
        services.notices = &screen.notices;
        services.language = &screen.language;
        return services;
    }
    PaymentPageInputs inputs() override {
        auto inputs = PaymentPageFixture::inputs();
        inputs.t = [this](const QString &key) { return ui::AppText::value(screen.language.language(), key); };
        return inputs;
    }

    [[nodiscard]] bool enabled(const QString &key) const {
        const QQuickItem *item = window.find(key);
        return item != nullptr && item->isEnabled();
    }
    // Waits until the item is shown and clicks it.
    bool press(const QString &key) {
        return window.waitFor([&] { return window.shown(key); }) && window.click(key);
    }

    QTemporaryDir iconFolder;
    std::shared_ptr<UnreachableIcons> iconServer = std::make_shared<UnreachableIcons>();
    app::PaymentIconCache icons{iconFolder.path(), iconServer};
    ScreenServices screen;
    ScreenWindow window{screen};
};

} // namespace tarvo::testing
