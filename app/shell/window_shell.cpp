/*
 * Runs the GLFW window with the control panel drawn by ImGui over OpenGL 3, along with an optional
 * tray icon. runWindowLoop sets up the library, window, ImGui and tray, then loops until the
 * application stops. Each turn it polls events, takes exit and show requests and follows the tray
 * host, then runs upkeep. Hidden, it then pauses; shown, it draws a frame paced to the display.
 * Shell holds the state GLFW's callbacks reach through the window's user pointer. While a tray
 * host is present, closing or minimising hides the window; otherwise closing ends the program.
 */
#include "app/shell/window_shell.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/application.h"
#include "app/control_panel.h"
#include "app/shell/frame_signature.h"
#include "app/shell/loop_waker.h"
#include "app/shell/tray_icon.h"
#include "app/shell/window_metrics.h"
#include "common/logger.h"

namespace sorbel::app::shell {
namespace {

using common::logError;
using common::logInfo;

// How often the shell asks whether a tray host came or went (a panel started after the
// program, a desktop restarting its panel).
constexpr auto kTrayHostCheck = std::chrono::seconds(1);

// Kept so that a failed glfwInit or glfwCreateWindow can name the library's reason in its own log
// line.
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
    // Whether hiding is allowed now; refreshed by followTrayHost at most once a second.
    bool trayHost = false;
    bool hidden = false;

    void show() {
        glfwShowWindow(window);
        if (glfwGetWindowAttrib(window, GLFW_ICONIFIED)) glfwRestoreWindow(window);
        glfwFocusWindow(window);
        hidden = false;
        // Forces the first frame after showing to be drawn even if it matches the last one shown.
        frames.invalidate();
    }

    void hide() {
        glfwHideWindow(window);
        hidden = true;
    }

    // Follows the tray host: hiding needs one to come back from, so a host that leaves takes
    // the hidden window out again.
    void followTrayHost() {
        const auto now = std::chrono::steady_clock::now();
        // Rate-limited because hostPresent may make a synchronous D-Bus call.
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

    // Valid only once runWindowLoop has set the user pointer; the Shell lives on that function's
    // stack as long as the window does.
    static Shell& of(GLFWwindow* window) { return *static_cast<Shell*>(glfwGetWindowUserPointer(window)); }

    static void onClose(GLFWwindow* window) {
        Shell& shell = of(window);
        if (shell.trayHost) {
            // Cancels the close GLFW has flagged, so only the window is hidden.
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
        // The panel is still built each frame; clearing, drawing and the swap happen only when the
        // signature says this frame differs from the one shown.
        if (!frames.sameAsShown(width, height)) {
            glViewport(0, 0, width, height);
            glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            glfwSwapBuffers(window);
        }
    }

    FrameSignature frames;

    // Exposure may have lost the window's contents, so the next frame is drawn again.
    static void onRefresh(GLFWwindow* window) { of(window).frames.invalidate(); }
};

}  // namespace

WindowLoopResult runWindowLoop(Application& app, const LoopOptions& options) {
    // Installed before glfwInit so the error behind a failed init is recorded.
    glfwSetErrorCallback(onGlfwError);
    if (!glfwInit()) {
        logInfo("Shell: no display ({}); running without a window", lastGlfwError);
        return WindowLoopResult::NoDisplay;
    }
    logGlfwErrors = true;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    // Created invisible; only shell.show makes it visible, so a hidden start never flashes a
    // window.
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

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");

    Shell shell(app, window);
    // Set before the callbacks are registered, since each one reads it through Shell::of.
    glfwSetWindowUserPointer(window, &shell);
    glfwSetWindowCloseCallback(window, Shell::onClose);
    glfwSetWindowIconifyCallback(window, Shell::onIconify);
    glfwSetWindowRefreshCallback(window, Shell::onRefresh);

    app.initialize();

    bool trayShow = false;
    // The tray's "Show" only raises a flag; the loop shows the window on its next turn.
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
    // For example, a period of 16,666,666 ns logs 60 frames a second.
    logInfo("Shell: drawing at most {} frames a second", 1'000'000'000LL / period.count());
    auto nextFrame = std::chrono::steady_clock::now();
    while (app.running) {
        glfwPollEvents();
        if (shell.tray) shell.tray->pump();
        if (options.takeExitRequest && options.takeExitRequest()) app.requestExit();
        shell.followTrayHost();
        const bool showAsked = options.takeShowRequest && options.takeShowRequest();
        // Exchanging clears the flag, so one tray choice shows the window once.
        if (std::exchange(trayShow, false) || showAsked) shell.show();
        if (!app.running) break;

        app.upkeep(shell.hidden);
        if (shell.hidden) {
            if (options.waker) {
                // The waker lets another thread end the pause early; without one the loop sleeps
                // the full 50 ms.
                options.waker->sleepFor(kHiddenPause);
            } else {
                std::this_thread::sleep_for(kHiddenPause);
            }
            continue;
        }
        shell.drawFrame();
        // Vertical sync does not pace every display (virtual ones, some compositors).
        nextFrame += period;
        const auto now = std::chrono::steady_clock::now();
        if (nextFrame > now) {
            std::this_thread::sleep_until(nextFrame);
        } else {
            nextFrame = now;
        }
    }

    // The tray goes while the window and library are still up; ImGui's backends go before its
    // context, and the window before glfwTerminate.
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
