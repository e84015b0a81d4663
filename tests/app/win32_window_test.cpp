// The Windows shell in a real window (under wine: on a private X display), over the controller's
// fakes: the panel drawn by Direct3D 11 read back from the screen, the tray icon and its menu,
// hiding and showing, the ways the program ends, and a second start in a process of its own.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/shell/loop_waker.h"
#include "app/shell/single_instance.h"
#include "app/shell/wait_at_most.h"
#include "app/shell/win32_messages.h"
#include "app/shell/window_metrics.h"
#include "app/shell/window_shell.h"
#include "support/eventually.h"
#include "support/fake_parts.h"

namespace sorbel::app {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
namespace win32 = shell::win32;

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool like(const Rgb& o, int tolerance = 2) const {
        return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance;
    }
};

// The panel's own colours as they reach the screen.
const Rgb kGreen{0, 255, 0};
const Rgb kOrange{255, 128, 0};
const Rgb kIndicatorIdle{61, 61, 61};
// The detector's plot: a firing's mark, a matching block, a level.
const Rgb kPlotFired{0, 199, 0};
const Rgb kPlotMatched{66, 150, 250};
const Rgb kPlotLevel{120, 200, 130};

// The window's client area as the screen shows it, read through GDI.
struct Shot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, rows top to bottom

    Rgb at(int x, int y) const {
        const std::uint32_t p = pixels[static_cast<std::size_t>(y) * width + x];
        return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
    }
    int count(const Rgb& colour) const {
        int n = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) n += at(x, y).like(colour);
        return n;
    }
    // The rows at least `minimum` pixels of which have the colour.
    int rowsWith(const Rgb& colour, int minimum) const {
        int rows = 0;
        for (int y = 0; y < height; ++y) {
            int n = 0;
            for (int x = 0; x < width; ++x) n += at(x, y).like(colour);
            rows += n >= minimum;
        }
        return rows;
    }
};

// Keeps a shot as a bitmap file where SORBEL_SCREENSHOTS points, for a look at it.
void keep(const Shot& shot, const char* name) {
    const char* dir = std::getenv("SORBEL_SCREENSHOTS");
    if (!dir || !*dir || shot.pixels.empty()) return;
    CreateDirectoryA(dir, nullptr);
    const std::string path = std::string(dir) + "\\" + name + ".bmp";
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = shot.width;
    info.biHeight = -shot.height;
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    const DWORD bytes = static_cast<DWORD>(shot.pixels.size() * sizeof(std::uint32_t));
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + bytes;
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(&file, sizeof file, 1, out);
        std::fwrite(&info, sizeof info, 1, out);
        std::fwrite(shot.pixels.data(), 1, bytes, out);
        std::fclose(out);
    }
}

Shot screenshot(HWND window) {
    Shot shot;
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    shot.width = client.right;
    shot.height = client.bottom;
    if (shot.width <= 0 || shot.height <= 0) return shot;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, shot.width, shot.height);
    HGDIOBJ before = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, shot.width, shot.height, screen, origin.x, origin.y, SRCCOPY);
    SelectObject(memory, before);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = shot.width;
    info.bmiHeader.biHeight = -shot.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    shot.pixels.resize(static_cast<std::size_t>(shot.width) * shot.height);
    GetDIBits(memory, bitmap, 0, shot.height, shot.pixels.data(), &info, DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return shot;
}

// This process's top-level window of a class, visible or not.
HWND ownWindow(const wchar_t* className, bool visibleOnly = false) {
    struct Search {
        const wchar_t* className;
        bool visibleOnly;
        HWND found;
    } search{className, visibleOnly, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (pid != GetCurrentProcessId() || std::wstring(name) != s.className) return TRUE;
            if (s.visibleOnly && !IsWindowVisible(window)) return TRUE;
            s.found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Whether the notification area holds the icon of the window: only an icon it has can be changed.
bool trayHasIcon(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = win32::kTrayIconId;
    data.uFlags = NIF_TIP;
    wcscpy(data.szTip, L"Sorbel");
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// The shell's loop on a thread of its own over the controller's fakes; the test plays the user.
class Win32Window : public ::testing::Test {
protected:
    void start(bool minimized = false) {
        application = std::make_unique<Application>(rig->parts());
        options.startHidden = minimized;
        options.waker = &waker;
        options.takeExitRequest = [this] { return exitRequested.load(); };
        options.takeShowRequest = [this] { return showRequested.exchange(false); };
        loop = std::thread([this] {
            loopThread = GetCurrentThreadId();
            result = shell::runWindowLoop(*application, options);
            ended = true;
        });
        ASSERT_TRUE(eventually([&] { return (window = ownWindow(win32::kWindowClass)) != nullptr; }, 20s))
            << "no window of class SorbelMain";
    }

    void TearDown() override {
        if (loop.joinable()) {
            if (!ended) application->requestExit();
            loop.join();
        }
    }

    bool shown() const { return IsWindowVisible(window) != FALSE; }

    // The tray icon is its own hidden window's, "SorbelTray".
    bool waitForTrayIcon() {
        return eventually([&] { return (trayWindow = ownWindow(win32::kTrayWindowClass)) && trayHasIcon(trayWindow); });
    }

    // The panel as this fake controller shows it: both links "Not Connected" (orange), the
    // profile ready (green) and the idle detection indicator, a 50-row band.
    bool panelDrawn(const Shot& shot) const {
        return shot.count(kOrange) > 20 && shot.count(kGreen) > 20 && shot.rowsWith(kIndicatorIdle, shot.width / 2) >= 40;
    }
    bool waitForPanel() {
        return eventually([&] { return shown() && panelDrawn(screenshot(window)); }, 30s);
    }

    bool waitForEnd() {
        if (!eventually([&] { return ended.load(); }, 30s)) return false;
        loop.join();
        return true;
    }

    // Opens the tray icon's menu as a right click on the icon does and picks an entry.
    void chooseFromTray(bool show) {
        ASSERT_TRUE(waitForTrayIcon());
        PostMessageW(trayWindow, win32::kTrayCallbackMessage, win32::kTrayIconId, WM_RBUTTONUP);
        HWND menu = nullptr;
        ASSERT_TRUE(eventually([&] { return (menu = ownWindow(L"#32768", true)) != nullptr; }))
            << "the tray menu did not open";
        // "Show" on top, "Exit" below.
        for (int i = 0; i < (show ? 1 : 2); ++i) PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    }

public:
    std::unique_ptr<testing::FakeRig> rig = std::make_unique<testing::FakeRig>();
    std::unique_ptr<Application> application;
    LoopWaker waker;
    shell::LoopOptions options;
    std::atomic<bool> exitRequested{false};
    // What the program's single instance leaves for the loop when a second start asks.
    std::atomic<bool> showRequested{false};
    std::thread loop;
    std::atomic<DWORD> loopThread{0};
    std::atomic<bool> ended{false};
    shell::WindowLoopResult result = shell::WindowLoopResult::Failed;
    HWND window = nullptr;
    HWND trayWindow = nullptr;
};

TEST_F(Win32Window, OpensAsSorbelMainAndDrawsTheControlPanelWithDirect3D) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitForPanel()) << "no panel on screen";
    wchar_t title[32] = {};
    GetWindowTextW(window, title, 32);
    EXPECT_EQ(std::wstring(title), L"Sorbel");
    RECT outer{};
    GetWindowRect(window, &outer);
    EXPECT_EQ(outer.right - outer.left, shell::kWindowWidth);
    EXPECT_EQ(outer.bottom - outer.top, shell::kWindowHeight);
    EXPECT_TRUE(waitForTrayIcon());
    // The probe itself: a window that added no icon has none.
    HWND plain = CreateWindowExW(0, L"STATIC", L"plain", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(trayHasIcon(plain));
    DestroyWindow(plain);

    // Resized, the swap chain follows and the panel fills the new client area.
    SetWindowPos(window, nullptr, 0, 0, 760, 700, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_TRUE(eventually([&] {
        const Shot shot = screenshot(window);
        return shot.width > 700 && panelDrawn(shot) && shot.rowsWith(kIndicatorIdle, shot.width - 40) >= 40;
    }, 30s)) << "the panel does not fill the resized window";

    chooseFromTray(false);
    ASSERT_TRUE(waitForEnd()) << "Exit did not end the loop";
    EXPECT_EQ(result, shell::WindowLoopResult::Ended);
    EXPECT_EQ(rig->config->saves.load(), 1) << "the configuration is saved at exit, once";
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(IsWindow(trayWindow));
    EXPECT_FALSE(trayHasIcon(trayWindow)) << "the tray icon is removed at exit";
}

// The detector's plot, drawn by Direct3D below the indicator: the blocks the capture thread
// handed over, matching ones among them, and the mark where the trigger fired.
TEST_F(Win32Window, DetectorPlotShowsTheBlocksAndTheMarkWhereTheTriggerFired) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForPanel());
    rig->blocks(20, false, 0.3f);
    rig->blocks(40, true, 0.8f);
    rig->blocks(20, false, 0.3f);
    ASSERT_FALSE(application->panelView().triggered) << "the indicator is grey again; only the plot keeps the firing";
    Shot shot;
    EXPECT_TRUE(eventually([&] {
        shot = screenshot(window);
        return shot.rowsWith(kPlotFired, 2) >= 100 && shot.count(kPlotMatched) > 1000 &&
               shot.count(kPlotLevel) > 1000;
    }, 30s)) << "no plot with a firing on screen; rows with the mark: " << shot.rowsWith(kPlotFired, 2);
    keep(shot, "win32-plot");
}

TEST_F(Win32Window, UsersCloseAndMinimiseHideInTheTrayWhileItsShowAndDoubleClickBringItBack) {
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForPanel());

    struct Case {
        const char* hide;
        std::function<void(HWND)> doHide;
        const char* show;
        std::function<void()> doShow;
    };
    const std::vector<Case> cases = {
        {"close button", [](HWND w) { PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); }, "tray menu \"Show\"",
         [this] { chooseFromTray(true); }},
        {"minimise", [](HWND w) { PostMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0); }, "double click on the icon",
         [this] { PostMessageW(trayWindow, win32::kTrayCallbackMessage, win32::kTrayIconId, WM_LBUTTONDBLCLK); }},
        {"iconified", [](HWND w) { ShowWindowAsync(w, SW_MINIMIZE); }, "tray menu \"Show\"",
         [this] { chooseFromTray(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.hide) + ", then " + c.show);
        c.doHide(window);
        EXPECT_TRUE(eventually([&] { return !shown(); })) << "the window did not hide";
        EXPECT_FALSE(ended.load());
        EXPECT_TRUE(waitForTrayIcon());
        c.doShow();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(waitForPanel()) << "the window did not come back drawn";
        EXPECT_FALSE(IsIconic(window));
    }
    EXPECT_EQ(rig->config->saves.load(), 0) << "hiding is not exiting";
}

TEST_F(Win32Window, MinimizedStartShowsNoWindowButTheTrayIcon) {
    start(true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForTrayIcon()) << "no tray icon";
    // A close asked of the tray's window alone is the main window's to answer.
    PostMessageW(trayWindow, WM_CLOSE, 0, 0);
    // Long enough for the loop to have run many times.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(shown());
    EXPECT_TRUE(trayHasIcon(trayWindow)) << "the icon lost its window";
    EXPECT_FALSE(ended.load());
    EXPECT_TRUE(eventually([&] { return rig->driver->connects.load() > 0; })) << "the controller is up, hidden";
    chooseFromTray(true);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitForPanel());
}

// Every way the program is told to end ends the loop as "Exit" does, hidden or shown.
TEST_F(Win32Window, CloseFromOutsideQuitRequestWakeSessionEndAndWmQuitEndTheLoopSavingTheConfiguration) {
    struct Case {
        const char* name;
        bool hidden;
        std::function<void(Win32Window&)> end;
    };
    const std::vector<Case> cases = {
        {"WM_CLOSE from another program (the driver), shown", false,
         [](Win32Window& t) { PostMessageW(t.window, WM_CLOSE, 0, 0); }},
        {"WM_CLOSE from another program (the driver), hidden", true,
         [](Win32Window& t) { PostMessageW(t.window, WM_CLOSE, 0, 0); }},
        {"WM_CLOSE to every window of a program hidden in the tray (the driver's close), the tray's first", true,
         [](Win32Window& t) {
             PostMessageW(t.trayWindow, WM_CLOSE, 0, 0);
             PostMessageW(t.window, WM_CLOSE, 0, 0);
         }},
        {"quit request message", true,
         [](Win32Window& t) { PostMessageW(t.window, win32::kQuitRequestMessage, 0, 0); }},
        {"the controller asked to exit from another thread (a VR quit event)", true,
         [](Win32Window& t) { t.application->requestExit(); }},
        {"a console control event", false,
         [](Win32Window& t) {
             t.exitRequested = true;
             t.waker.wake();
         }},
        {"the user's session ending (log-off, shut-down)", true,
         [](Win32Window& t) { PostMessageW(t.window, WM_ENDSESSION, TRUE, 0); }},
        {"WM_QUIT", false,
         [](Win32Window& t) { PostThreadMessageW(t.loopThread, WM_QUIT, 0, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        application.reset();
        rig = std::make_unique<testing::FakeRig>();
        ended = false;
        exitRequested = false;
        start(c.hidden);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(waitForTrayIcon());
        if (!c.hidden) {
            ASSERT_TRUE(waitForPanel());
        }
        c.end(*this);
        ASSERT_TRUE(waitForEnd()) << "the loop did not end";
        EXPECT_EQ(result, shell::WindowLoopResult::Ended);
        EXPECT_EQ(rig->config->saves.load(), 1) << "shut down once";
        EXPECT_FALSE(IsWindow(window));
        EXPECT_FALSE(IsWindow(trayWindow));
    }
}

// Instance names of the tests' own, so they never meet a running program.
const char* const kTestInstance = "SorbelWindowTest";

TEST_F(Win32Window, SecondStartShowsTheHiddenWindowOfTheFirstAndExitsZero) {
    SingleInstance first(kTestInstance);
    ASSERT_EQ(first.acquire([this] {
        showRequested = true;
        waker.wake();
    }), SingleInstance::Role::First);
    start(true);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitForTrayIcon());
    ASSERT_FALSE(shown());

    // This test program again, as a second start of the program would run.
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --second-start";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
    const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 99;
    GetExitCodeProcess(process.hProcess, &code);
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 98);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_EQ(code, 0u) << "1: it did not see the first start; 2: the first did not answer";
    EXPECT_TRUE(waitForPanel()) << "the first start's window did not show and draw";
    EXPECT_FALSE(ended.load());
}

TEST(Win32SingleInstance, FirstStartHoldsTheNameAndHearsEverySecondUntilItEnds) {
    {
        std::atomic<int> asked{0};
        SingleInstance first(kTestInstance);
        ASSERT_EQ(first.acquire([&] { ++asked; }), SingleInstance::Role::First);
        for (int i = 1; i <= 2; ++i) {
            SingleInstance second(kTestInstance);
            EXPECT_EQ(second.acquire({}), SingleInstance::Role::Second);
            EXPECT_TRUE(second.askFirstToShow());
            EXPECT_EQ(asked.load(), i) << "each ask reaches the first, before the answer";
        }
    }
    SingleInstance later(kTestInstance);
    EXPECT_EQ(later.acquire({}), SingleInstance::Role::First) << "the name is free once the first is gone";
}

TEST(Win32SingleInstance, SecondStartWithNoFirstListeningSaysSo) {
    // A first start that holds the name but never listens (hung while setting up).
    HANDLE taken = CreateMutexW(nullptr, TRUE, L"SorbelNoListener");
    ASSERT_NE(taken, nullptr);
    SingleInstance second("SorbelNoListener");
    ASSERT_EQ(second.acquire({}), SingleInstance::Role::Second);
    EXPECT_FALSE(second.askFirstToShow());
    CloseHandle(taken);
}

// The tray icon's removal at the program's end: a notification area slow to answer (wine's takes
// about 2 s) holds the end up no longer than the patience, and the removal still runs.
TEST(TrayRemovalAtExit, ASlowAnswerIsNotAwaitedAndTheRemovalStillRuns) {
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    auto removed = std::make_shared<std::atomic<bool>>(false);
    EXPECT_FALSE(shell::waitAtMost([answered, removed] {
        answered.wait();
        *removed = true;
    }, 50ms));
    EXPECT_FALSE(*removed);
    answer.set_value();
    EXPECT_TRUE(eventually([&] { return removed->load(); }));
    EXPECT_TRUE(shell::waitAtMost([] {}, 10s)) << "a prompt answer is waited for";
}

// The second start of the test above: what the program's entry does when another instance runs.
int secondStart() {
    SingleInstance instance(kTestInstance);
    if (instance.acquire({}) != SingleInstance::Role::Second) return 1;
    return instance.askFirstToShow() ? 0 : 2;
}

}  // namespace
}  // namespace sorbel::app

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--second-start") return sorbel::app::secondStart();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
