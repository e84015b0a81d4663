// The tray icon on Win32 (Shell_NotifyIconW). It owns a hidden top-level window of class
// "SorbelTray": the icon's mouse activity and the taskbar's return arrive there through the
// thread's message loop, whichever windows the program shows.
#include "app/shell/tray_icon.h"

#include <windows.h>

#include <shellapi.h>

#include <cwchar>

#include "app/shell/wait_at_most.h"
#include "app/shell/win32_messages.h"
#include "common/logger.h"

namespace sorbel::app::shell {

struct TrayIcon::State {
    Actions actions;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HWND window = nullptr;
    bool added = false;
};

namespace {

constexpr UINT kShowChoice = 1;
constexpr UINT kExitChoice = 2;
constexpr auto kRemovalPatience = std::chrono::milliseconds(200);

// The message the taskbar broadcasts when it is created again (explorer restarted).
UINT taskbarCreatedMessage() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

bool notify(HWND window, DWORD message) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;  // the full current record
    data.hWnd = window;
    data.uID = win32::kTrayIconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = win32::kTrayCallbackMessage;
    data.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    std::wcsncpy(data.szTip, L"Sorbel", sizeof data.szTip / sizeof data.szTip[0] - 1);
    return Shell_NotifyIconW(message, &data) != FALSE;
}

void run(const std::function<void()>& action) {
    if (action) action();
}

// The popup menu "Show", "Exit" at the cursor.
void showMenu(TrayIcon::State& state) {
    POINT cursor{};
    GetCursorPos(&cursor);
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    AppendMenuW(menu, MF_STRING, kShowChoice, L"Show");
    AppendMenuW(menu, MF_STRING, kExitChoice, L"Exit");
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(state.window);
    const UINT choice = static_cast<UINT>(TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY,
                                                         cursor.x, cursor.y, 0, state.window, nullptr));
    DestroyMenu(menu);
    if (choice == kShowChoice) run(state.actions.show);
    if (choice == kExitChoice) run(state.actions.exit);
}

LRESULT CALLBACK trayProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* state = reinterpret_cast<TrayIcon::State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (state && message == win32::kTrayCallbackMessage) {
        if (LOWORD(lParam) == WM_LBUTTONDBLCLK) run(state->actions.show);
        if (LOWORD(lParam) == WM_RBUTTONUP) showMenu(*state);
        return 0;
    }
    // A close from outside (the driver asks every window of a program hidden in the tray) is the
    // main window's to answer; this one stays, or the icon would lose its window.
    if (message == WM_CLOSE) return 0;
    if (state && message == taskbarCreatedMessage()) {
        state->added = notify(window, NIM_ADD);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

std::unique_ptr<TrayIcon> TrayIcon::create(Actions actions) {
    auto state = std::make_unique<State>();
    state->actions = std::move(actions);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = trayProcedure;
    windowClass.hInstance = state->instance;
    windowClass.lpszClassName = win32::kTrayWindowClass;
    if (!RegisterClassExW(&windowClass)) {
        common::logWarn("Shell: cannot register the tray's window class (error {})", static_cast<long>(GetLastError()));
        return nullptr;
    }
    // Top-level, not message-only: only top-level windows hear the taskbar's return.
    state->window = CreateWindowExW(0, win32::kTrayWindowClass, win32::kWindowTitle, WS_POPUP, 0, 0, 0, 0, nullptr,
                                    nullptr, state->instance, state.get());
    if (!state->window || !notify(state->window, NIM_ADD)) {
        common::logWarn("Shell: the tray icon could not be added (error {})", static_cast<long>(GetLastError()));
        if (state->window) DestroyWindow(state->window);
        UnregisterClassW(win32::kTrayWindowClass, state->instance);
        return nullptr;
    }
    state->added = true;
    return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(state)));
}

TrayIcon::TrayIcon(std::unique_ptr<State> state) : state_(std::move(state)) {}

TrayIcon::~TrayIcon() {
    if (state_->added) {
        const HWND window = state_->window;
        if (!waitAtMost([window] { notify(window, NIM_DELETE); }, kRemovalPatience))
            common::logInfo("Shell: the notification area has not yet answered the tray icon's removal; not waiting");
    }
    DestroyWindow(state_->window);
    UnregisterClassW(win32::kTrayWindowClass, state_->instance);
}

bool TrayIcon::hostPresent() const { return state_->added; }

}  // namespace sorbel::app::shell
