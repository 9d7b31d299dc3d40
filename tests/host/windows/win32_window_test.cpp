// Checks the top-level window base class in-process: when its content is built and released,
// how it ends, its window class's lifetime and how it keeps its content filling the window.

#include "host_window_ids.h"
#include "win32_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <iterator>
#include <memory>
#include <vector>

namespace tarvo::host {
namespace {

using testing::ElementsAre;
using testing::IsNull;
using testing::NotNull;

// Records the native handle at every content creation and release.
class RecordingWindow : public Win32Window {
public:
    // With false, CreateContent still records its call but reports failure, which stands for
    // content that cannot be built.
    explicit RecordingWindow(bool contentCreated = true) : _contentCreated(contentCreated) {}

    bool CreateWindowAtDefaultPlace() { return Create(L"Recording", POINT{10, 10}, SIZE{470, 780}); }

    std::vector<HWND> createdWith;
    std::vector<HWND> releasedWith;

protected:
    bool CreateContent() override {
        createdWith.push_back(Handle());
        return _contentCreated;
    }
    // Records null when the release happens while the object has no window, so the list shows when
    // a release came as well as how often.
    void ReleaseContent() override { releasedWith.push_back(Handle()); }

private:
    bool _contentCreated;
};

// The lookup succeeds only while the class is registered for the test program's own module.
bool ClassRegistered() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    return GetClassInfoExW(GetModuleHandleW(nullptr), kMainWindowClassName, &windowClass) != FALSE;
}

// Empties the thread's message queue without dispatching anything, so asking twice gives false the
// second time. Only a quit with exit code 0 counts.
bool QuitPosted() {
    MSG message;
    bool quit = false;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        quit = quit || (message.message == WM_QUIT && message.wParam == 0);
    }
    return quit;
}

// In screen coordinates, frame included.
RECT WindowArea(HWND window) {
    RECT area{};
    GetWindowRect(window, &area);
    return area;
}

TEST(WinHostWindow, CreateReleasesContentBeforeAnyWindowExistsThenBuildsTheHiddenWindow) {
    RecordingWindow window;
    ASSERT_TRUE(window.CreateWindowAtDefaultPlace());
    HWND handle = window.Handle();
    ASSERT_THAT(handle, NotNull());

    // The single null entry shows that the release ran before the handle was set.
    EXPECT_THAT(window.releasedWith, ElementsAre(IsNull())) << "the content is released once, before the window";
    EXPECT_THAT(window.createdWith, ElementsAre(handle)) << "the content is built on the new window";
    EXPECT_FALSE(IsWindowVisible(handle));
    wchar_t className[64] = {};
    GetClassNameW(handle, className, static_cast<int>(std::size(className)));
    EXPECT_STREQ(className, kMainWindowClassName);

    window.Show();
    EXPECT_TRUE(IsWindowVisible(handle));
}

TEST(WinHostWindow, CreateFailsWhenTheContentCannotBeBuilt) {
    RecordingWindow window(false);
    EXPECT_FALSE(window.CreateWindowAtDefaultPlace());
}

TEST(WinHostWindow, DestroyReleasesTheContentAgainOnWindowDestructionAndMayRunTwice) {
    RecordingWindow window;
    ASSERT_TRUE(window.CreateWindowAtDefaultPlace());
    HWND handle = window.Handle();
    // Forgets the release that Create makes, so that the list below holds those of Destroy alone.
    window.releasedWith.clear();

    window.Destroy();
    // The first release still sees the live window; by the second, on WM_DESTROY, the handle is
    // already cleared.
    EXPECT_THAT(window.releasedWith, ElementsAre(handle, IsNull())) << "by Destroy, then on WM_DESTROY";
    EXPECT_THAT(window.Handle(), IsNull());
    EXPECT_FALSE(IsWindow(handle));

    window.Destroy();
    // Without a window there is no WM_DESTROY, so the second call adds one release, not two: 2 + 1
    // = 3.
    EXPECT_EQ(window.releasedWith.size(), 3u);
}

TEST(WinHostWindow, DestructionPostsTheQuitMessageOnlyWhenAsked) {
    for (const bool quitOnDestroy : {false, true}) {
        SCOPED_TRACE(quitOnDestroy ? "quit on destroy" : "no quit");
        // A quit message left in the queue would otherwise make the first round, which expects
        // none, fail.
        QuitPosted();  // drops what earlier windows left in the queue
        RecordingWindow window;
        ASSERT_TRUE(window.CreateWindowAtDefaultPlace());
        window.SetQuitOnDestroy(quitOnDestroy);
        window.Destroy();
        EXPECT_EQ(QuitPosted(), quitOnDestroy);
    }
}

TEST(WinHostWindow, TheClassIsUnregisteredWhenTheLastWindowObjectGoes) {
    // Held by pointer so that the test decides when each object goes.
    auto first = std::make_unique<RecordingWindow>();
    auto second = std::make_unique<RecordingWindow>();
    ASSERT_TRUE(first->CreateWindowAtDefaultPlace());
    ASSERT_TRUE(second->CreateWindowAtDefaultPlace());

    first.reset();
    EXPECT_TRUE(ClassRegistered()) << "another window object still lives";
    EXPECT_TRUE(IsWindow(second->Handle()));

    second.reset();  // with its window still open
    EXPECT_FALSE(ClassRegistered());

    RecordingWindow again;
    EXPECT_TRUE(again.CreateWindowAtDefaultPlace()) << "the class is registered again";
}

TEST(WinHostWindow, ContentFillsTheClientAreaAndFollowsResizes) {
    RecordingWindow window;
    ASSERT_TRUE(window.CreateWindowAtDefaultPlace());
    // Starts at 5 by 5 under the message-only parent, so filling the client area later proves that
    // SetContent both moved it to the window and resized it.
    HWND content = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    ASSERT_THAT(content, NotNull());

    const auto fillsClientArea = [&] {
        RECT client = window.ClientArea();
        RECT area = WindowArea(content);
        // Converts the content's area from screen to client coordinates, treating the rectangle as
        // its two corner points, so it can be compared with the client area.
        MapWindowPoints(nullptr, window.Handle(), reinterpret_cast<POINT*>(&area), 2);
        return EqualRect(&client, &area) != FALSE;
    };
    window.SetContent(content);
    EXPECT_EQ(GetParent(content), window.Handle());
    EXPECT_TRUE(fillsClientArea());

    // Changes the size alone: SWP_NOMOVE makes the call ignore the position 0, 0. The 300 by 200
    // include the frame, which is why the check compares with the client area and not with these
    // numbers.
    ASSERT_TRUE(SetWindowPos(window.Handle(), nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
    EXPECT_TRUE(fillsClientArea()) << "after a resize";
}

TEST(WinHostWindow, DpiChangeTakesTheSuggestedRectangle) {
    RecordingWindow window;
    ASSERT_TRUE(window.CreateWindowAtDefaultPlace());
    // Left, top, right, bottom: the corners are (40, 50) and (640, 750), a window of 600 by 700.
    RECT suggested{40, 50, 40 + 600, 50 + 700};

    // The two words of wParam carry the new horizontal and vertical DPI, 144 being 150% of 96;
    // lParam points to the suggested rectangle. SendMessageW returns after the window has handled
    // the message, so the area can be read at once.
    SendMessageW(window.Handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    const RECT area = WindowArea(window.Handle());
    EXPECT_TRUE(EqualRect(&area, &suggested))
        << area.left << "," << area.top << " " << area.right - area.left << "x" << area.bottom - area.top;
}

}  // namespace
}  // namespace tarvo::host
