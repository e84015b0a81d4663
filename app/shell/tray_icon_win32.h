#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>

namespace sorbel::app::shell {

// The notification-area icon "Sorbel" of the main window (Shell_NotifyIconW). Its mouse
// activity arrives at the window as the tray callback message; the menu's choices as
// WM_COMMAND "Show" and "Exit".
class Win32TrayIcon {
public:
    // Empty when the shell refuses the icon (no notification area).
    static std::unique_ptr<Win32TrayIcon> add(HWND window);
    ~Win32TrayIcon();
    Win32TrayIcon(const Win32TrayIcon&) = delete;
    Win32TrayIcon& operator=(const Win32TrayIcon&) = delete;

    // The taskbar came back (explorer restarted) without the icon: adds it again.
    bool restore();
    // Takes the icon off; the destructor is harmless afterwards.
    void remove();
    // Takes the icon off as the program ends, waiting for the notification area's answer at most
    // `patience`: wine's answers only after about 2 s, which the runtime that closes the
    // program would otherwise wait too. The removal is under way either way.
    static void removeAtExit(std::unique_ptr<Win32TrayIcon> icon, std::chrono::milliseconds patience);

    // The message the taskbar broadcasts when it is created again.
    static UINT taskbarCreatedMessage();
    // The popup menu "Show", "Exit" at the cursor; the choice is sent to `window` as WM_COMMAND.
    static void showMenu(HWND window);

private:
    explicit Win32TrayIcon(HWND window) : window_(window) {}
    bool notify(DWORD message);

    HWND window_;
    bool added_ = false;
};

// Runs `work` on a thread nobody joins and waits for it at most `patience`: true when it ended
// in time. Work still running when the process ends ends with it.
bool waitAtMost(std::function<void()> work, std::chrono::milliseconds patience);

}  // namespace sorbel::app::shell
