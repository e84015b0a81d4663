#include "app/shell/window_shell.h"

#include <GLFW/glfw3.h>
#include <glib.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/application.h"
#include "app/control_panel.h"
#include "app/shell/frame_pacer.h"
#include "app/shell/frame_signature.h"
#include "app/shell/loop_waker.h"
#include "app/shell/tray_icon.h"
#include "app/shell/window_loop_turn.h"
#include "app/shell/window_metrics.h"
#include "common/logger.h"

// After the UI headers: Xlib's macros would clash with their names.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace sorbel::app::shell {
namespace {

using common::logError;
using common::logInfo;

// How often the shell asks whether a tray host came or went (a panel started after the
// program, a desktop restarting its panel).
constexpr auto kTrayHostCheck = std::chrono::seconds(1);

// Sleeps until the window system's connection has input, GLib has work (the tray's GTK and
// D-Bus events, a wake from another thread) or the deadline passes, then runs GLib's work.
// One wait for both, so neither is polled.
void waitForEvents(Display* display, std::chrono::steady_clock::time_point deadline) {
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) return;
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    std::vector<GPollFD> fds(8);
    gint glibTimeout = -1;
    gint count = 0;
    while ((count = g_main_context_query(context, priority, &glibTimeout, fds.data(), static_cast<gint>(fds.size()))) >
           static_cast<gint>(fds.size()))
        fds.resize(static_cast<std::size_t>(count));
    fds.resize(static_cast<std::size_t>(count));
    fds.push_back(GPollFD{ConnectionNumber(display), G_IO_IN, 0});
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    gint timeout = static_cast<gint>(std::clamp<long long>(left.count(), 0, 24 * 3600 * 1000));
    if (glibTimeout >= 0) timeout = std::min(timeout, glibTimeout);
    // Events Xlib already read off the connection would not wake the poll.
    if (XPending(display) > 0) timeout = 0;
    g_poll(fds.data(), static_cast<guint>(fds.size()), timeout);
    fds.pop_back();
    if (g_main_context_check(context, priority, fds.data(), count)) g_main_context_dispatch(context);
    g_main_context_release(context);
}

std::string lastGlfwError;
// Quiet until the library is up: a missing display gets its own single line.
bool logGlfwErrors = false;

void onGlfwError(int code, const char* text) {
    lastGlfwError = text ? text : "";
    if (logGlfwErrors) logError("Shell: GLFW error {}: {}", code, lastGlfwError);
}

struct Shell {
    Shell(Application& a, GLFWwindow* w) : app(a), window(w) {}

    Application& app;
    GLFWwindow* window = nullptr;
    std::unique_ptr<TrayIcon> tray;
    bool trayHost = false;
    bool hidden = false;

    void show() {
        glfwShowWindow(window);
        if (glfwGetWindowAttrib(window, GLFW_ICONIFIED)) glfwRestoreWindow(window);
        glfwFocusWindow(window);
        hidden = false;
        invalidate();
    }

    void invalidate() {
        frames.invalidate();
        pacer.invalidate();
    }

    void hide() {
        glfwHideWindow(window);
        hidden = true;
    }

    // Follows the tray host: hiding needs one to come back from, so a host that leaves takes
    // the hidden window out again.
    void followTrayHost() {
        const auto now = std::chrono::steady_clock::now();
        if (now < nextTrayCheck) return;
        nextTrayCheck = now + kTrayHostCheck;
        const bool present = tray && tray->hostPresent();
        if (present == trayHost) return;
        trayHost = present;
        if (present) {
            logInfo("Shell: a system tray appeared; closing or minimising the window now hides it there");
            return;
        }
        logInfo("Shell: the system tray went away; closing the window now ends the program");
        if (hidden) show();
    }

    std::chrono::steady_clock::time_point nextTrayCheck = std::chrono::steady_clock::now() + kTrayHostCheck;

    static Shell& of(GLFWwindow* window) { return *static_cast<Shell*>(glfwGetWindowUserPointer(window)); }

    static void onClose(GLFWwindow* window) {
        Shell& shell = of(window);
        if (shell.trayHost) {
            glfwSetWindowShouldClose(window, GLFW_FALSE);
            shell.hide();
        } else {
            // Hidden, the window could only come back through a second start; end instead.
            shell.app.requestExit();
        }
    }

    static void onIconify(GLFWwindow* window, int iconified) {
        Shell& shell = of(window);
        if (iconified && shell.trayHost) shell.hide();
    }

    // Input reaches the UI library through its own callbacks, which call these first; the
    // pointer's movement it reads itself, at the next frame.
    static void onCursor(GLFWwindow* window, double, double) { of(window).pacer.input(); }
    static void onCursorEnter(GLFWwindow* window, int) { of(window).pacer.input(); }
    static void onButton(GLFWwindow* window, int, int, int) { of(window).pacer.input(); }
    static void onScroll(GLFWwindow* window, double, double) { of(window).pacer.input(); }
    static void onKey(GLFWwindow* window, int, int, int, int) { of(window).pacer.input(); }
    static void onChar(GLFWwindow* window, unsigned int) { of(window).pacer.input(); }
    static void onFocus(GLFWwindow* window, int) { of(window).pacer.input(); }

    // The display's refresh period, or 60 Hz when it does not say.
    std::chrono::nanoseconds framePeriod() const {
        int hz = 0;
        if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) {
            if (const GLFWvidmode* mode = glfwGetVideoMode(monitor)) hz = mode->refreshRate;
        }
        return framePeriodFor(hz);
    }

    void drawFrame() {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        renderControlPanel(app);
        ImGui::Render();
        int width = 0;
        int height = 0;
        glfwGetFramebufferSize(window, &width, &height);
        if (!frames.sameAsShown(width, height)) {
            glViewport(0, 0, width, height);
            const ClearColour clear = panelClearColour();
            glClearColor(clear.r, clear.g, clear.b, clear.a);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            glfwSwapBuffers(window);
        }
    }

    FrameSignature frames;
    FramePacer pacer{framePeriodFor(0), kChangeFramePeriod};

    static void onRefresh(GLFWwindow* window) { of(window).invalidate(); }
    static void onFramebufferSize(GLFWwindow* window, int, int) { of(window).invalidate(); }
};

}  // namespace

WindowLoopResult runWindowLoop(Application& app, const LoopOptions& options) {
    glfwSetErrorCallback(onGlfwError);
    if (!glfwInit()) {
        logInfo("Shell: no display ({}); running without a window", lastGlfwError);
        return WindowLoopResult::NoDisplay;
    }
    logGlfwErrors = true;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(kWindowWidth, kWindowHeight, "Sorbel", nullptr, nullptr);
    if (!window) {
        logError("Shell: cannot create the window with OpenGL 3: {}", lastGlfwError);
        glfwTerminate();
        return WindowLoopResult::Failed;
    }
    glfwSetWindowPos(window, 100, 100);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    Shell shell(app, window);
    glfwSetWindowUserPointer(window, &shell);
    glfwSetWindowCloseCallback(window, Shell::onClose);
    glfwSetWindowIconifyCallback(window, Shell::onIconify);
    glfwSetWindowRefreshCallback(window, Shell::onRefresh);
    glfwSetFramebufferSizeCallback(window, Shell::onFramebufferSize);
    // Before the UI library's back end, which keeps these and calls them from its own.
    glfwSetCursorPosCallback(window, Shell::onCursor);
    glfwSetCursorEnterCallback(window, Shell::onCursorEnter);
    glfwSetMouseButtonCallback(window, Shell::onButton);
    glfwSetScrollCallback(window, Shell::onScroll);
    glfwSetKeyCallback(window, Shell::onKey);
    glfwSetCharCallback(window, Shell::onChar);
    glfwSetWindowFocusCallback(window, Shell::onFocus);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");

    app.initialize();

    bool trayShow = false;
    shell.tray = TrayIcon::create({[&trayShow] { trayShow = true; }, [&app] { app.requestExit(); }});
    shell.trayHost = shell.tray && shell.tray->hostPresent();
    if (!shell.trayHost) {
        logInfo("Shell: no system tray on this desktop; closing the window ends the program and minimising "
                "leaves it on the task bar");
    }

    app.startBackgroundConnection();

    if (options.startHidden) {
        shell.hidden = true;
    } else {
        shell.show();
    }

    const auto period = shell.framePeriod();
    shell.pacer = FramePacer(period, kChangeFramePeriod);
    logInfo("Shell: drawing at most {} frames a second, {} while only the readings change",
            1'000'000'000LL / period.count(), 1000 / kChangeFramePeriod.count());
    // Other threads (a signal, a quit event, a second start, a reading the panel shows) wake
    // the loop through GLib's context, which it waits on.
    if (options.waker) options.waker->setListener([] { g_main_context_wakeup(nullptr); });
    Display* display = glfwGetX11Display();
    WindowLoopTurn turn(app, shell.pacer, period);
    while (app.running()) {
        glfwPollEvents();
        if (options.takeExitRequest && options.takeExitRequest()) app.requestExit();
        shell.followTrayHost();
        const bool showAsked = options.takeShowRequest && options.takeShowRequest();
        if (std::exchange(trayShow, false) || showAsked) shell.show();
        if (!app.running()) break;

        const bool goOn = turn.run(shell.hidden, [&shell] {
            shell.drawFrame();
            // Drawing may have read events off the connection.
            glfwPollEvents();
        });
        if (!goOn) break;
        const auto deadline = std::min(turn.wakeBy(shell.hidden), shell.nextTrayCheck);
        if (!app.running()) break;
        waitForEvents(display, deadline);
    }

    if (options.waker) options.waker->setListener(nullptr);
    app.shutdown();
    shell.tray.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return WindowLoopResult::Ended;
}

}  // namespace sorbel::app::shell
