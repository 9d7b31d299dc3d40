// Frame times of a scripted scroll through a support conversation of 1,000 messages beside a bare
// ListView of 1,000 rows in the same style, in one run: each frame moves the list by 40 pixels and
// asks for the next frame. Counters: p95_frame_ratio (p95 of the chat ÷ p95 of the bare list, goal
// at most 1.5) and max_frame_ms (the chat's longest frame, goal under 50).
// Run under `xvfb-run -a` in a release build.

#include "screen_benchmark.hpp"

#include "features/support/support_chat_page.hpp"
#include "features/support/support_module.hpp"

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

using namespace tarvo;
namespace kit = tarvo::testing;

constexpr int kFrames = 240;
constexpr int kMessages = 1000;

// A list of rows drawn like the chat's bubbles, without the chat's logic.
constexpr char kBareList[] = R"(import QtQuick
import QtQuick.Controls
ListView {
    objectName: "bare-list"
    width: 470; height: 780
    verticalLayoutDirection: ListView.BottomToTop
    spacing: 10
    reuseItems: true
    model: 1000
    delegate: Item {
        required property int index
        width: ListView.view.width
        height: bubble.height
        Rectangle {
            id: bubble
            anchors.right: index % 2 === 0 ? parent.right : undefined
            width: 330; height: text.implicitHeight + 44; radius: 18
            color: index % 2 === 0 ? "#EB4C80FF" : "#EB161F38"
            Label {
                id: text
                x: 14; y: 10; width: 302
                wrapMode: Text.Wrap; textFormat: Text.PlainText; color: "#F2F6FF"
                text: "Сообщение номер " + index + " о подключении, которое обрывается каждые несколько минут."
            }
        }
    }
}
)";

// The intervals between shown frames while `list` scrolls 40 pixels per frame towards its start.
std::vector<double> scrollFrameTimes(kit::ScreenWindow &window, QQuickItem *list) {
    return bench::framesWhile(window, [list](int frame) {
        list->setProperty("contentY", list->property("contentY").toReal() - 40);
        return frame + 1 < kFrames;
    });
}

control::SupportConversationSnapshot conversation(Instant start) {
    control::SupportConversationSnapshot snapshot;
    snapshot.id = QStringLiteral("conv-bench");
    for (int i = 0; i < kMessages; ++i) {
        control::SupportMessage m;
        m.id = QStringLiteral("msg-%1").arg(i);
        m.role = i % 2 == 0 ? QStringLiteral("user") : QStringLiteral("assistant");
        m.body = QStringLiteral("Сообщение номер %1 о подключении, которое обрывается каждые несколько минут.").arg(i);
        m.createdAt = start + std::chrono::seconds(i);
        snapshot.messages.push_back(std::move(m));
    }
    return snapshot;
}

void BM_SupportChatScroll(benchmark::State &state) {
    kit::ScreenServices services;
    kit::ScreenWindow window(services);
    app::registerSupportModule(window.engine());
    QTemporaryDir folder;
    const QString barePath = folder.filePath(QStringLiteral("BareList.qml"));
    QFile bare(barePath);
    bare.open(QIODevice::WriteOnly);
    bare.write(kBareList);
    bare.close();
    double ratio = 0;
    double longest = 0;
    for (auto _ : state) {
        window.show(QUrl::fromLocalFile(barePath), {}, true);
        const auto bareTimes = scrollFrameTimes(window, window.find(QStringLiteral("bare-list")));

        // A guest's cached conversation: shown at once, and nothing to load.
        app::SupportChatPageInputs inputs;
        inputs.client = control::ControlApiClient::create(QUrl(QStringLiteral("https://control.invalid/")),
                                                          control::ControlApiClient::Services::standard(), {});
        inputs.initialSnapshot = conversation(services.clock.now());
        auto *page = new app::SupportChatPage(std::move(inputs),
                                              {.clock = &services.clock, .navigator = &services.navigator,
                                               .language = &services.language});
        (void)services.navigator.push(page, ui::viewOf(page));
        window.waitFor([&] { return window.shown(QStringLiteral("support-message-list")); });
        const auto chatTimes = scrollFrameTimes(window, window.find(QStringLiteral("support-message-list")));
        ratio = bench::percentile95(chatTimes) / std::max(bench::percentile95(bareTimes), 1e-3);
        longest = chatTimes.empty() ? 0 : *std::max_element(chatTimes.begin(), chatTimes.end());
        services.navigator.closeAllAboveFirst();
    }
    state.counters["p95_frame_ratio"] = ratio;
    state.counters["max_frame_ms"] = longest;
}
BENCHMARK(BM_SupportChatScroll)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
