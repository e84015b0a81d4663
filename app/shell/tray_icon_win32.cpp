#include "app/shell/tray_icon_win32.h"

#include <shellapi.h>

#include <cwchar>
#include <future>
#include <thread>

#include "app/shell/win32_messages.h"
#include "common/logger.h"

namespace sorbel::app::shell {

std::unique_ptr<Win32TrayIcon> Win32TrayIcon::add(HWND window) {
    std::unique_ptr<Win32TrayIcon> icon(new Win32TrayIcon(window));
    if (!icon->notify(NIM_ADD)) {
        common::logWarn("Shell: the tray icon could not be added (error {})", static_cast<long>(GetLastError()));
        return nullptr;
    }
    icon->added_ = true;
    return icon;
}

Win32TrayIcon::~Win32TrayIcon() { remove(); }

void Win32TrayIcon::removeAtExit(std::unique_ptr<Win32TrayIcon> icon, std::chrono::milliseconds patience) {
    if (!icon) return;
    std::shared_ptr<Win32TrayIcon> shared(std::move(icon));
    if (!waitAtMost([shared] { shared->remove(); }, patience))
        common::logInfo("Shell: the notification area has not yet answered the tray icon's removal; not waiting");
}

bool waitAtMost(std::function<void()> work, std::chrono::milliseconds patience) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    // Detached: the process's end ends it if it is still running.
    std::thread([work = std::move(work), done] {
        work();
        done->set_value();
    }).detach();
    return ended.wait_for(patience) == std::future_status::ready;
}

bool Win32TrayIcon::restore() {
    added_ = notify(NIM_ADD);
    return added_;
}

void Win32TrayIcon::remove() {
    if (added_) notify(NIM_DELETE);
    added_ = false;
}

bool Win32TrayIcon::notify(DWORD message) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;  // the full current record
    data.hWnd = window_;
    data.uID = win32::kTrayIconId;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = win32::kTrayCallbackMessage;
    data.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    std::wcsncpy(data.szTip, L"Sorbel", sizeof data.szTip / sizeof data.szTip[0] - 1);
    return Shell_NotifyIconW(message, &data) != FALSE;
}

UINT Win32TrayIcon::taskbarCreatedMessage() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
    return message;
}

void Win32TrayIcon::showMenu(HWND window) {
    POINT cursor{};
    GetCursorPos(&cursor);
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    AppendMenuW(menu, MF_STRING, win32::kShowCommand, L"Show");
    AppendMenuW(menu, MF_STRING, win32::kExitCommand, L"Exit");
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(window);
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, cursor.x, cursor.y, 0, window, nullptr);
    DestroyMenu(menu);
}

}  // namespace sorbel::app::shell
