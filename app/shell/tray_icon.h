#pragma once

#include <functional>
#include <memory>

namespace sorbel::app::shell {

// The notification-area icon "Sorbel" with the menu "Show", "Exit", on
// libayatana-appindicator3 (StatusNotifierItem, or its XEmbed fallback). GTK runs on the
// calling thread: pump() from the main loop delivers the menu's choices, on that thread.
class TrayIcon {
public:
    struct Actions {
        std::function<void()> show;
        std::function<void()> exit;
    };

    // Empty when GTK cannot start (no display).
    static std::unique_ptr<TrayIcon> create(Actions actions);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Whether a desktop tray host is there to show the icon: a StatusNotifierItem watcher
    // on the session bus or an XEmbed system tray on the screen.
    bool hostPresent() const;
    // Handles waiting GTK and D-Bus work without blocking.
    void pump();
    // Takes the icon off the tray; pump() and the destructor are harmless afterwards.
    void remove();

    struct State;

private:
    explicit TrayIcon(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace sorbel::app::shell
