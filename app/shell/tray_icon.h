#pragma once

#include <functional>
#include <memory>

namespace sorbel::app::shell {

// The notification-area icon "Sorbel" with the menu "Show", "Exit"; a double click (the middle
// click where the tray has none) shows too. The choices reach `Actions` on the thread that made
// the icon, from that thread's own loop: GTK's events on libayatana-appindicator3, the window
// messages of a hidden window the icon owns on Win32.
class TrayIcon {
public:
    struct Actions {
        std::function<void()> show;
        std::function<void()> exit;
    };

    // Empty when there is no tray to add to (no display, or a shell that refuses the icon).
    static std::unique_ptr<TrayIcon> create(Actions actions);
    // Takes the icon off. A notification area slow to answer (wine's takes about 2 s) is waited
    // for a fifth of a second at most: the runtime that closes the program would wait too.
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Whether a tray shows the icon now: hiding the window needs one to come back from. A
    // desktop's tray host may come and go while the program runs.
    bool hostPresent() const;

    struct State;

private:
    explicit TrayIcon(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace sorbel::app::shell
