/*
 * Brings up a private X desktop for end-to-end tests and drives it from outside: Xvfb on a display
 * it chooses itself, a session dbus-daemon on a socket under the test directory and, when asked, a
 * trayer system tray. The constructor starts them in that order and calls stop before every throw,
 * so nothing already started is left running. Window queries walk the X tree over one Xlib
 * connection. Screenshots and clicks run ImageMagick and xdotool as child processes. Image and Rgb
 * hold a decoded screenshot for pixel checks.
 */
#include "app/desktop_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/read_file.h"
#include "support/tied_child.h"

namespace sorbel::testing {
namespace {

using namespace std::chrono_literals;

// The environment is the test's own with the overrides applied; passAsFd3 is the descriptor the
// child gets as fd 3, which Xvfb's -displayfd uses.
pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& log,
            const std::map<std::string, std::string>& overrides, int passAsFd3 = -1) {
    return spawnTiedToTest(args, environmentWith(overrides), log, passAsFd3);
}

}  // namespace

int runTool(const std::vector<std::string>& args, std::string& output,
            const std::map<std::string, std::string>& overrides) {
    // mkstemp creates a unique file and writes its name into pattern. The descriptor is closed at
    // once because only the name is needed, as the tool's log for a run of at most 60 s.
    char pattern[] = "/tmp/sorbel-tool-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("cannot make a temp file");
    ::close(fd);
    const int code = runToEnd(args, pattern, output, 60s, overrides);
    ::unlink(pattern);
    return code;
}

// Each channel is compared on its own: with tolerance 2, (100,100,100) is near (102,98,101) but
// not (103,100,100).
bool Rgb::near(const Rgb& o, int tolerance) const {
    return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance && std::abs(b - o.b) <= tolerance;
}

Rgb Image::at(int x, int y) const {
    // Pixels are packed row by row at three bytes each with no row padding, so (2,1) in a 10-wide
    // image starts at (1*10+2)*3 = 36.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

int Image::count(const Rgb& colour, int x0, int y0, int x1, int y1) const {
    int n = 0;
    // The rectangle is half-open, [x0,x1) by [y0,y1), and is clipped to the image, so bounds past
    // an edge count nothing rather than reading outside.
    for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(width, x1); ++x) {
            const Rgb c = at(x, y);
            if (c.r == colour.r && c.g == colour.g && c.b == colour.b) ++n;
        }
    return n;
}

DesktopSession::DesktopSession(bool withTray, std::filesystem::path dir) : dir_(std::move(dir)) {
    // The write end goes to Xvfb. The parent closes its own copy right after spawning, so the read
    // sees end-of-file if Xvfb exits without writing.
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    {
        // Xvfb picks a free display and writes its number on fd 3 once it accepts clients.
        const pid_t pid = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x900x24", "-nolisten", "tcp"},
                                dir_ / "xvfb.log", {}, fds[1]);
        ::close(fds[1]);
        xvfbPid_ = pid;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) {
        stop();
        throw std::runtime_error("Xvfb did not start: " + readFile(dir_ / "xvfb.log"));
    }
    display_ = ":" + number;

    // Windows of other programs come and go while the test walks the tree.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    x_ = XOpenDisplay(display_.c_str());
    if (!x_) {
        stop();
        throw std::runtime_error("cannot open display " + display_);
    }

    // The daemon counts as ready once its socket file exists under dir_.
    const auto busPath = dir_ / "bus";
    bus_ = "unix:path=" + busPath.string();
    dbus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_},
        dir_ / "dbus.log");
    if (!eventually([&] { return std::filesystem::exists(busPath); })) {
        stop();
        throw std::runtime_error("dbus-daemon did not start: " + readFile(dir_ / "dbus.log"));
    }

    // The tray comes last because it runs with environment(), which needs both the display and the
    // bus.
    if (withTray) startTray();
}

void DesktopSession::startTray() {
    tray_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width",
                                 "100", "--height", "32"},
        dir_ / "trayer.log", environment());
    waitForTray();
}

void DesktopSession::stopTray() {
    // Ending trayer is not enough on its own: the wait lasts until it has given up the tray
    // selection, so the next startTray or a program under test finds no tray.
    tray_.reset();
    auto* x = static_cast<Display*>(x_);
    const Atom selection = XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False);
    if (!eventually([&] { return XGetSelectionOwner(x, selection) == None; }))
        throw std::runtime_error("the system tray stayed after trayer ended");
}

void DesktopSession::waitForTray() {
    auto* x = static_cast<Display*>(x_);
    // A tray on screen 0 owns the _NET_SYSTEM_TRAY_S0 selection, so an owner is the sign that the
    // tray is ready.
    const Atom selection = XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False);
    if (!eventually([&] { return XGetSelectionOwner(x, selection) != None; })) {
        // The log is taken before stop, which destroys tray_.
        const std::string log = tray_->log();
        stop();
        throw std::runtime_error("trayer did not take the system tray: " + log);
    }
}

DesktopSession::~DesktopSession() { stop(); }

// The child processes end first, then the X connection closes, then Xvfb gets SIGTERM and is
// reaped. Each member is reset, so the destructor's second call does nothing.
void DesktopSession::stop() {
    tray_.reset();
    dbus_.reset();
    if (x_) {
        XCloseDisplay(static_cast<Display*>(x_));
        x_ = nullptr;
    }
    if (xvfbPid_ > 0) {
        ::kill(xvfbPid_, SIGTERM);
        int status = 0;
        ::waitpid(xvfbPid_, &status, 0);
        xvfbPid_ = -1;
    }
}

std::map<std::string, std::string> DesktopSession::environment() const {
    return {{"DISPLAY", display_}, {"DBUS_SESSION_BUS_ADDRESS", bus_}};
}

std::vector<WindowInfo> DesktopSession::windows(const std::string& title) const {
    auto* x = static_cast<Display*>(x_);
    std::vector<WindowInfo> found;
    // The walk is depth-first over every window at every depth, so nested windows such as the
    // tray's are checked too.
    std::function<void(Window)> walk = [&](Window parent) {
        Window root = 0;
        Window up = 0;
        Window* children = nullptr;
        unsigned count = 0;
        // XQueryTree fails for a window destroyed in the meantime; that branch is skipped.
        if (!XQueryTree(x, parent, &root, &up, &children, &count)) return;
        for (unsigned i = 0; i < count; ++i) {
            char* name = nullptr;
            if (XFetchName(x, children[i], &name) && name) {
                if (title == name) {
                    XWindowAttributes a;
                    XGetWindowAttributes(x, children[i], &a);
                    int rx = 0;
                    int ry = 0;
                    Window child = 0;
                    // The position is translated to root coordinates because the attributes give x
                    // and y relative to the parent.
                    XTranslateCoordinates(x, children[i], DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
                    found.push_back({children[i], rx, ry, a.width, a.height, a.map_state == IsViewable});
                }
                XFree(name);
            }
            walk(children[i]);
        }
        if (children) XFree(children);
    };
    // XSync waits for the server, so windows made by requests already sent are in the tree.
    XSync(x, False);
    walk(DefaultRootWindow(x));
    return found;
}

// The message is the ICCCM form: WM_PROTOCOLS as the type, with WM_DELETE_WINDOW in the first
// word. It is sent straight to the window with no event mask, so it reaches the client that
// created the window; XSync makes sure it has gone out before returning.
void DesktopSession::requestClose(unsigned long window) const {
    auto* x = static_cast<Display*>(x_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, window, False, NoEventMask, &event);
    XSync(x, False);
}

// import captures the root window to a PNG, and convert rewrites it as a binary PPM with 8 bits
// per channel: "P6", width, height, 255, one whitespace byte, then the raw RGB.
Image DesktopSession::screenshot(const std::filesystem::path& png) const {
    std::string out;
    if (runTool({"import", "-display", display_, "-window", "root", png.string()}, out) != 0)
        throw std::runtime_error("import failed (imagemagick): " + out);
    const auto ppm = png.string() + ".ppm";
    if (runTool({"convert", png.string(), "-depth", "8", ppm}, out) != 0)
        throw std::runtime_error("convert failed (imagemagick): " + out);
    const std::string data = readFile(ppm);
    std::filesystem::remove(ppm);
    std::istringstream header(data);
    std::string magic;
    int width = 0;
    int height = 0;
    int max = 0;
    header >> magic >> width >> height >> max;
    // After reading max, tellg points at the single whitespace byte that ends the header, and +1
    // skips it; for "P6\n1024 900\n255\n", tellg is 15 and the pixels start at 16.
    const auto start = static_cast<std::size_t>(header.tellg()) + 1;
    if (magic != "P6" || max != 255 || data.size() < start + static_cast<std::size_t>(width) * height * 3)
        throw std::runtime_error("unexpected screenshot format");
    Image image;
    image.width = width;
    image.height = height;
    image.rgb.assign(data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(start) + width * height * 3);
    return image;
}

void DesktopSession::click(int x, int y, int button) const {
    std::string out;
    const auto env = environment();
    const std::string b = std::to_string(button);
    // --sync makes xdotool wait until the pointer has arrived; the press and the release are
    // separate runs, and the first failure stops the rest.
    if (runTool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}, out, env) != 0 ||
        runTool({"xdotool", "mousedown", b}, out, env) != 0 || runTool({"xdotool", "mouseup", b}, out, env) != 0)
        throw std::runtime_error("xdotool failed: " + out);
}

}  // namespace sorbel::testing
