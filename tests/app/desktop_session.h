#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/eventually.h"

namespace sorbel::testing {

// Runs a tool to its end; its exit code, with its output in `output`. Throws when it cannot start.
int runTool(const std::vector<std::string>& args, std::string& output,
            const std::map<std::string, std::string>& overrides = {});

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    bool near(const Rgb& o, int tolerance = 2) const;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    Rgb at(int x, int y) const;
    // Pixels of exactly this colour inside the rectangle.
    int count(const Rgb& colour, int x0, int y0, int x1, int y1) const;
};

struct WindowInfo {
    unsigned long id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
};

// A private X display (Xvfb), a private session bus and, when asked, a system tray (trayer)
// on it. Every server is stopped on destruction. The constructor throws when a tool is
// missing or a server does not come up.
class DesktopSession {
public:
    explicit DesktopSession(bool withTray, std::filesystem::path dir);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const std::string& display() const { return display_; }
    // DISPLAY and DBUS_SESSION_BUS_ADDRESS for a program on this desktop.
    std::map<std::string, std::string> environment() const;

    // Top-level windows (and the tray's) titled exactly `title`, mapped or not.
    std::vector<WindowInfo> windows(const std::string& title) const;
    // A system tray (trayer) that comes to the desktop, or goes from it, while programs run.
    // Both throw when the tray does not come or go.
    void startTray();
    void stopTray();

    // What a window manager sends when the close button is pressed.
    void requestClose(unsigned long window) const;

    Image screenshot(const std::filesystem::path& png) const;
    void click(int x, int y, int button = 1) const;

private:
    void waitForTray();
    void stop();

    std::filesystem::path dir_;
    std::string display_;
    std::string bus_;
    pid_t xvfbPid_ = -1;
    std::unique_ptr<ChildProcess> dbus_;
    std::unique_ptr<ChildProcess> tray_;
    void* x_ = nullptr;  // Display*
};

}  // namespace sorbel::testing
