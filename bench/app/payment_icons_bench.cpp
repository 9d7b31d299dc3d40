// Method selection with 40 methods whose icons lie on disk, from the page's push to its first frame
// with every icon drawn, beside the same view with placeholders only (no icon URLs), alternating in
// one run. Counter: icon_frame_ratio (median with icons ÷ median with placeholders, goal at most
// 1.5). Run under `xvfb-run -a` in a release build.

#include "features/payment/payment_icon_cache.hpp"
#include "features/payment/payment_module.hpp"
#include "features/payment/payment_page.hpp"

#include "scripted_transport.hpp"
#include "screen_test_kit.hpp"

#include "services/control/control_api_client.hpp"
#include "base/random/secure_random.hpp"
#include "ui/app_text.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

using namespace tarvo;

constexpr int kMethods = 40;
constexpr int kRounds = 7;

// A catalog of one plan and `kMethods` recommended methods, with icon URLs unique to the round
// (so no image is reused from an earlier push) or none.
QByteArray catalogJson(int round, bool icons) {
    QByteArray methods;
    for (int i = 0; i < kMethods; ++i) {
        const QByteArray url = icons ? "https://icons.bench/" + QByteArray::number(round) + "/m" + QByteArray::number(i) + ".png" : "";
        methods += (i == 0 ? "" : ",") + QByteArray(R"({"id":)") + QByteArray::number(i + 1) +
                   R"(,"nameEn":"Method )" + QByteArray::number(i + 1) +
                   R"(","descriptionEn":"Pays in roubles","category":"bank","recommended":true,"iconUrl":")" + url +
                   R"(","planCompatibility":{"p1":{"status":"supported"}}})";
    }
    return R"({"available":true,"plans":[{"id":"p1","code":"m","name":"月度","nameEn":"Monthly","durationDays":30,"amountMinor":19900,"currency":"RUB"}],"methods":[)" +
           methods + "]}";
}

// The icons of a round written where the cache keeps them.
void storeIcons(const app::PaymentIconCache &cache, int round) {
    QImage image(92, 92, QImage::Format_ARGB32);
    image.fill(QColor(0x2F80ED));
    QDir().mkpath(cache.folder());
    for (int i = 0; i < kMethods; ++i) {
        image.save(cache.fileFor(QStringLiteral("https://icons.bench/%1/m%2.png").arg(round).arg(i)), "PNG");
    }
}

// Milliseconds from the push of the page on method selection to the first frame that shows it with
// every icon decoded (or, without icons, with the list laid out).
double pushToCompleteFrame(tarvo::testing::ScreenWindow &window, tarvo::testing::ScreenServices &screen, app::PaymentPageServices services,
                           const std::shared_ptr<control::ControlApiClient> &client,
                           const std::shared_ptr<tarvo::testing::ScriptedTransport> &transport, int round, bool icons) {
    transport->add(tarvo::testing::ScriptedReply::json(200, catalogJson(round, icons)));
    transport->add(tarvo::testing::ScriptedReply::json(200, R"({"orders":[]})"));
    control::ControlSession session;
    session.client = client;
    session.accessToken = QStringLiteral("bench");
    auto *page = new app::PaymentPage(
        {session, [](const QString &key) { return ui::AppText::value(ui::AppLanguage::english, key); }, {}}, services);
    window.waitFor([&] { return !page->loading(); });
    page->confirmPlan();
    QElapsedTimer clock;
    clock.start();
    (void)screen.navigator.push(page, ui::viewOf(page));
    const auto complete = [&] {
        if (!window.shown(QStringLiteral("payment-method-") + QString::number(kMethods))) {
            return false;
        }
        if (!icons) {
            return true;
        }
        const auto images = window.findAll(QStringLiteral("payment-icon-image"));
        return images.size() >= kMethods &&
               std::all_of(images.begin(), images.end(), [](QQuickItem *image) { return image->property("status").toInt() == 1; });
    };
    window.waitFor([&] { return complete() && window.waitForFrame(); }, std::chrono::seconds(60));
    const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    screen.navigator.closeAllAboveFirst();
    window.waitForFrame();
    return elapsed;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_PaymentIconFrames(benchmark::State &state) {
    tarvo::testing::ScreenServices screen;
    tarvo::testing::ScreenWindow window(screen);
    QTemporaryDir folder;
    app::PaymentIconCache cache(folder.filePath(QStringLiteral("payment-icons")), std::make_shared<tarvo::testing::ScriptedTransport>());
    app::registerPaymentModule(window.engine(), cache);
    auto transport = std::make_shared<tarvo::testing::ScriptedTransport>();
    auto client = control::ControlApiClient::create(QUrl(QStringLiteral("https://control.bench/")),
                                                    {transport, std::make_shared<tarvo::testing::FakeClock>()});
    ui::ManualAppLifecycle lifecycle(true);
    SecureRandom random;
    const app::PaymentPageServices services{.navigator = &screen.navigator,
                                            .language = &screen.language,
                                            .clock = &screen.clock,
                                            .random = &random,
                                            .launcher = nullptr,
                                            .lifecycle = &lifecycle,
                                            .notices = &screen.notices,
                                            .modals = &screen.modals};
    for (int round = 0; round < kRounds; ++round) {
        storeIcons(cache, round);
    }
    double ratio = 0;
    for (auto _ : state) {
        std::vector<double> withIcons;
        std::vector<double> placeholders;
        // One push of each first, to build what any first push builds (shaders, the module).
        (void)pushToCompleteFrame(window, screen, services, client, transport, kRounds, false);
        for (int round = 0; round < kRounds; ++round) {
            placeholders.push_back(pushToCompleteFrame(window, screen, services, client, transport, round, false));
            withIcons.push_back(pushToCompleteFrame(window, screen, services, client, transport, round, true));
        }
        ratio = median(withIcons) / std::max(median(placeholders), 1e-3);
        state.counters["icons_ms"] = median(withIcons);
        state.counters["placeholders_ms"] = median(placeholders);
    }
    state.counters["icon_frame_ratio"] = ratio;
}
BENCHMARK(BM_PaymentIconFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
