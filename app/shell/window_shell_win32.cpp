// The window shell on Windows: a Win32 window of class "SorbelMain", Direct3D 11 and DXGI, Dear
// ImGui's Win32 and DX11 back ends, the tray icon and the message loop.
#include "app/shell/window_shell.h"

#include <windows.h>

#include <d3d11.h>
#include <dxgi.h>
#include <imgui.h>
#include <imgui_impl_dx11.h>
#include <imgui_impl_win32.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "app/application.h"
#include "app/control_panel.h"
#include "app/shell/frame_pacer.h"
#include "app/shell/frame_signature.h"
#include "app/shell/loop_waker.h"
#include "app/shell/tray_icon.h"
#include "app/shell/win32_messages.h"
#include "app/shell/window_loop_turn.h"
#include "app/shell/window_metrics.h"
#include "common/logger.h"

// Dear ImGui's Win32 message handler, declared here for windowProcedure, which passes each message
// to it first and returns 1 without further handling when it answers nonzero.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND window, UINT message, WPARAM wParam,
                                                             LPARAM lParam);

namespace sorbel::app::shell {
namespace {

using common::logError;
using common::logInfo;

// Releases the COM object if there is one and nulls the pointer, so a second call on the same
// field does nothing.
template <typename T>
void release(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

// Holds the window, the Direct3D objects, the tray and the pacing state. windowProcedure finds it
// through the window's GWLP_USERDATA, so it must outlive the window; runWindowLoop keeps it on its
// stack.
struct Shell {
    explicit Shell(Application& a) : app(a) {}

    Application& app;
    // The running module's handle, used both to register and to unregister the window class.
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HWND window = nullptr;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    IDXGISwapChain* swapChain = nullptr;
    ID3D11RenderTargetView* target = nullptr;
    std::unique_ptr<TrayIcon> tray;
    bool hidden = false;
    // Shut down early for a session that ends while the loop still runs.
    bool shutDown = false;
    FrameSignature frames;
    // Paced at the fallback period until runWindowLoop swaps in one built from the display's rate.
    FramePacer pacer{framePeriodFor(0), kChangeFramePeriod};

    // Invalidating makes the next turn draw and present rather than skip the frame as unchanged.
    void show() {
        ShowWindow(window, SW_SHOWNORMAL);
        SetForegroundWindow(window);
        hidden = false;
        invalidate();
    }

    // Forgets the shown frame so sameAsShown cannot match, and has the pacer draw again.
    void invalidate() {
        frames.invalidate();
        pacer.invalidate();
    }

    // Hiding needs the tray to come back from; without it the window stays where it is.
    bool hide() {
        if (!tray || !tray->hostPresent()) return false;
        ShowWindow(window, SW_HIDE);
        hidden = true;
        return true;
    }

    // Builds a view on back buffer 0. The local buffer reference is released whether or not the
    // view was made; on failure target stays null and drawFrame skips presenting.
    bool createTarget() {
        ID3D11Texture2D* buffer = nullptr;
        if (FAILED(swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&buffer))))
            return false;
        const HRESULT result = device->CreateRenderTargetView(buffer, nullptr, &target);
        buffer->Release();
        return SUCCEEDED(result);
    }

    // Writes swapChain, device and context straight into the fields; a failed call leaves them for
    // releaseDirect3D to clear.
    HRESULT createDevice(D3D_DRIVER_TYPE driver) {
        DXGI_SWAP_CHAIN_DESC desc{};
        desc.BufferCount = 2;
        desc.BufferDesc.Width = 0;  // taken from the window
        desc.BufferDesc.Height = 0;
        desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.BufferDesc.RefreshRate.Numerator = 60;
        desc.BufferDesc.RefreshRate.Denominator = 1;
        desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
        desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
        desc.OutputWindow = window;
        desc.SampleDesc.Count = 1;
        desc.SampleDesc.Quality = 0;
        desc.Windowed = TRUE;
        desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
        const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
        D3D_FEATURE_LEVEL level{};
        return D3D11CreateDeviceAndSwapChain(nullptr, driver, nullptr, 0, levels, 2, D3D11_SDK_VERSION, &desc,
                                             &swapChain, &device, &level, &context);
    }

    bool createDirect3D() {
        HRESULT result = createDevice(D3D_DRIVER_TYPE_HARDWARE);
        // Only an unsupported hardware device falls back to the WARP software driver; any other
        // error goes straight to the failure branch.
        if (result == DXGI_ERROR_UNSUPPORTED) {
            logInfo("Shell: no hardware Direct3D 11 device; using the software one");
            result = createDevice(D3D_DRIVER_TYPE_WARP);
        }
        // Short-circuit: createTarget runs only once the device and swap chain exist.
        if (FAILED(result) || !createTarget()) {
            logError("Shell: cannot create the Direct3D 11 device and swap chain (error {})",
                     static_cast<long>(result));
            releaseDirect3D();
            return false;
        }
        return true;
    }

    void releaseDirect3D() {
        release(target);
        release(swapChain);
        release(context);
        release(device);
    }

    // Skips sizes of 0 (minimising) and calls before the device exists. The view on the old
    // buffers is released first, since the swap chain cannot resize buffers a view still refers
    // to; count 0 and DXGI_FORMAT_UNKNOWN keep the existing count and format.
    void resize(UINT width, UINT height) {
        if (!device || width == 0 || height == 0) return;
        release(target);
        swapChain->ResizeBuffers(0, width, height, DXGI_FORMAT_UNKNOWN, 0);
        createTarget();
        invalidate();
    }

    // The display's refresh period, or 60 Hz when it does not say.
    std::chrono::nanoseconds framePeriod() const {
        // dmSize must be set before EnumDisplaySettingsW fills the structure.
        DEVMODEW mode{};
        mode.dmSize = sizeof mode;
        int hz = 0;
        // 0 and 1 stand for the hardware's default rate.
        if (EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode) && mode.dmDisplayFrequency > 1)
            hz = static_cast<int>(mode.dmDisplayFrequency);
        return framePeriodFor(hz);
    }

    // The UI frame is always built so the UI library's state advances; only the clear, draw and
    // present are skipped when there is no target or the signature says the result matches what is
    // already on screen.
    void drawFrame() {
        ImGui_ImplDX11_NewFrame();
        ImGui_ImplWin32_NewFrame();
        ImGui::NewFrame();
        renderControlPanel(app);
        ImGui::Render();
        RECT client{};
        GetClientRect(window, &client);
        if (!target || frames.sameAsShown(client.right - client.left, client.bottom - client.top)) return;
        const ClearColour colour = panelClearColour();
        const float clear[4] = {colour.r, colour.g, colour.b, colour.a};
        context->OMSetRenderTargets(1, &target, nullptr);
        context->ClearRenderTargetView(target, clear);
        ImGui_ImplDX11_RenderDrawData(ImGui::GetDrawData());
        // Vertical sync does not pace every display (wine's does not): the loop paces itself.
        swapChain->Present(1, 0);
    }

    // The user's own close (the title bar's button, Alt+F4, the window manager's close) and
    // minimising hide the window in the tray. A bare WM_CLOSE comes from outside: the driver
    // closes the program that way when the runtime shuts down, so it ends the program.
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam) {
        // Cases that return 0 are consumed; those that break fall through to DefWindowProcW for
        // the default behaviour.
        switch (message) {
            case WM_SIZE:
                // Without a tray hide() does nothing, so the window stays minimised on the task
                // bar.
                if (wParam == SIZE_MINIMIZED) {
                    hide();
                } else {
                    resize(LOWORD(lParam), HIWORD(lParam));
                }
                return 0;
            case WM_SYSCOMMAND:
                // The low four bits of a system command are used by the system itself, so they are
                // masked off before comparing.
                switch (wParam & 0xFFF0) {
                    case SC_MINIMIZE:
                        // When hiding fails, the default handling minimises as usual.
                        if (hide()) return 0;
                        break;
                    // Returning 0 keeps DefWindowProcW from turning the user's close into
                    // WM_CLOSE, so a WM_CLOSE arriving below came from elsewhere.
                    case SC_CLOSE:
                        if (!hide()) {
                            logInfo("Shell: the window was closed; without a tray that ends the program");
                            app.requestExit();
                        }
                        return 0;
                }
                break;
            case WM_CLOSE:
                logInfo("Shell: asked to close; exiting");
                app.requestExit();
                return 0;
            case WM_DESTROY:
                // The WM_QUIT this posts makes pumpMessages return false, and the loop ends
                // through app.endLoop.
                PostQuitMessage(0);
                return 0;
            case WM_PAINT:
                // Falls through so DefWindowProcW validates the region and the paint message does
                // not repeat.
                invalidate();
                break;
            case win32::kQuitRequestMessage:
                app.requestExit();
                return 0;
            // Needs no work: its arrival alone ends waitForMessages so the loop takes another
            // turn.
            case win32::kWakeMessage:
                return 0;
            case WM_ENDSESSION:
                // The session may end the process as soon as this returns.
                if (wParam && !shutDown) {
                    logInfo("Shell: the session is ending; exiting");
                    app.shutdown();
                    // Recorded so runWindowLoop does not shut the application down a second time.
                    shutDown = true;
                }
                return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

// What the UI library reacts to: a few frames follow each.
bool isInput(UINT message) {
    return (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) || (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           message == WM_MOUSELEAVE || message == WM_SETFOCUS || message == WM_KILLFOCUS;
}

// WM_NCCREATE stores the Shell pointer passed as CreateWindowExW's last argument; messages sent
// before it find no Shell and get the default handling. While shell->window is null, during
// creation and after teardown starts, handle() is skipped.
LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* shell = reinterpret_cast<Shell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (shell && isInput(message)) shell->pacer.input();
    if (ImGui::GetCurrentContext() && ImGui_ImplWin32_WndProcHandler(window, message, wParam, lParam)) return 1;
    if (!shell || !shell->window) return DefWindowProcW(window, message, wParam, lParam);
    return shell->handle(message, wParam, lParam);
}

// Takes every waiting message. False once WM_QUIT was among them.
bool pumpMessages() {
    bool quit = false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) quit = true;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return !quit;
}

// Sleeps until a message arrives or the deadline passes.
void waitForMessages(std::chrono::steady_clock::time_point deadline) {
    // Rounding up keeps a deadline 0.4 ms away from becoming a 0 ms wait and a busy spin: it waits
    // 1 ms. Past deadlines clamp to 0 and waits are capped at one day.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto milliseconds = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, 24 * 3600 * 1000));
    // MWMO_INPUTAVAILABLE also returns for messages already in the queue, not only for new ones.
    MsgWaitForMultipleObjectsEx(0, nullptr, milliseconds, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

}  // namespace

WindowLoopResult runWindowLoop(Application& app, const LoopOptions& options) {
    // Made before the window because its address goes to CreateWindowExW and is used by every
    // message after WM_NCCREATE.
    Shell shell(app);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_CLASSDC;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = shell.instance;
    windowClass.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.lpszClassName = win32::kWindowClass;
    if (!RegisterClassExW(&windowClass)) {
        logError("Shell: cannot register the window class (error {})", static_cast<long>(GetLastError()));
        return WindowLoopResult::Failed;
    }
    HWND window = CreateWindowExW(0, win32::kWindowClass, win32::kWindowTitle, WS_OVERLAPPEDWINDOW, 100, 100, kWindowWidth,
                                  kWindowHeight, nullptr, nullptr, shell.instance, &shell);
    if (!window) {
        logError("Shell: cannot create the window (error {})", static_cast<long>(GetLastError()));
        UnregisterClassW(win32::kWindowClass, shell.instance);
        return WindowLoopResult::Failed;
    }
    // Set only now, so messages sent during creation were given the default handling.
    shell.window = window;
    if (!shell.createDirect3D()) {
        // Cleared first so DestroyWindow's messages, WM_DESTROY's quit among them, bypass
        // handle().
        shell.window = nullptr;
        DestroyWindow(window);
        UnregisterClassW(win32::kWindowClass, shell.instance);
        return WindowLoopResult::Failed;
    }

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::StyleColorsDark();
    ImGui_ImplWin32_Init(window);
    ImGui_ImplDX11_Init(shell.device, shell.context);

    // Other threads (a quit event, a console event, a reading the panel shows) reach the loop
    // through its message queue.
    if (options.waker) options.waker->setListener([window] { PostMessageW(window, win32::kWakeMessage, 0, 0); });

    app.initialize();

    shell.tray = TrayIcon::create({[&shell] { shell.show(); }, [&app] { app.requestExit(); }});
    if (!shell.tray) {
        logInfo("Shell: no system tray on this desktop; closing the window ends the program and minimising "
                "leaves it on the task bar");
    }

    app.startBackgroundConnection();

    // Starting hidden is honoured only with a tray to bring the window back from.
    if (options.startHidden && shell.tray) {
        shell.hidden = true;
    } else {
        shell.show();
        // Sends the first WM_PAINT at once instead of waiting in the queue.
        UpdateWindow(window);
    }

    const auto period = shell.framePeriod();
    shell.pacer = FramePacer(period, kChangeFramePeriod);
    logInfo("Shell: drawing at most {} frames a second, {} while only the readings change",
            1'000'000'000LL / period.count(), 1000 / kChangeFramePeriod.count());
    WindowLoopTurn turn(app, shell.pacer, period);
    while (app.running()) {
        if (!pumpMessages()) app.endLoop();
        if (options.takeExitRequest && options.takeExitRequest()) app.requestExit();
        if (options.takeShowRequest && options.takeShowRequest()) shell.show();
        // Checked again so an exit requested during this turn skips drawing.
        if (!app.running()) break;

        // The turn draws through drawFrame when needed and returns false when the loop must stop.
        if (!turn.run(shell.hidden, [&shell] { shell.drawFrame(); })) break;
        waitForMessages(turn.wakeBy(shell.hidden));
    }

    // A session end may already have shut the application down in handle().
    if (!shell.shutDown) app.shutdown();
    if (options.waker) options.waker->setListener(nullptr);
    shell.tray.reset();
    // The UI back ends are shut down while the Direct3D device they used still exists.
    ImGui_ImplDX11_Shutdown();
    ImGui_ImplWin32_Shutdown();
    ImGui::DestroyContext();
    shell.releaseDirect3D();
    // The window's own teardown (WM_DESTROY's quit message among it) stays out of the caller's way.
    shell.window = nullptr;
    DestroyWindow(window);
    UnregisterClassW(win32::kWindowClass, shell.instance);
    return WindowLoopResult::Ended;
}

}  // namespace sorbel::app::shell
