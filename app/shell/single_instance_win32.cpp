/*
 * Keeps one running copy of the program per session on Windows. A named mutex, created already
 * owned, decides the role: the first start keeps it and runs a listener thread with a message-only
 * window whose class and title are the instance name. A later start finds that window and sends it
 * a show request. It counts as answered only when the reply is a value a default window procedure
 * never returns. The destructor must stop the listener before the mutex is closed.
 */
#include "app/shell/single_instance.h"

#include <windows.h>

#include <future>
#include <thread>
#include <utility>

#include "common/logger.h"
#include "common/text_encoding.h"

namespace sorbel::app {
namespace {

// A private message above WM_APP, so it cannot clash with system messages.
constexpr UINT kShowRequest = WM_APP + 1;
// What only the listener answers: the default window procedure gives 0.
constexpr LRESULT kShowAnswer = 0x53686F77;
constexpr UINT kAnswerTimeoutMs = 2000;
// The first start may still be setting up when a second one comes.
constexpr int kFindAttempts = 50;
// Fifty tries a tenth of a second apart: a second start searches for about 5 s before giving up.
constexpr DWORD kFindPause = 100;

}  // namespace

// Owned through a unique_ptr, so its address stays fixed and can be handed to the window as
// creation data.
struct SingleInstance::State {
    std::wstring name;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    HANDLE mutex = nullptr;
    HWND listener = nullptr;
    std::thread thread;
    std::function<void()> onShow;

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The listening thread: a message-only window named after the instance, until it is closed.
    void listen(std::promise<HWND>& made);
    void stopListening();
};

// WM_NCCREATE carries the `this` passed to CreateWindowExW and is stored as user data; earlier
// messages find no state and go to DefWindowProcW.
LRESULT CALLBACK SingleInstance::State::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (state && message == kShowRequest) {
        common::logInfo("Another start asked this instance to show its window");
        // Runs on the listener thread, not on the thread that called acquire.
        if (state->onShow) state->onShow();
        return kShowAnswer;
    }
    // The WM_CLOSE that stopListening posts is turned into a destroy by DefWindowProcW; the
    // WM_QUIT posted here ends listen's loop.
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
}

void SingleInstance::State::listen(std::promise<HWND>& made) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = name.c_str();
    // The result is unchecked: a failed registration makes CreateWindowExW fail, which takes the
    // error path below.
    RegisterClassExW(&windowClass);
    // HWND_MESSAGE makes the window message-only: never shown, yet FindWindowExW under
    // HWND_MESSAGE finds it by class name.
    HWND window = CreateWindowExW(0, name.c_str(), name.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
    if (!window) {
        common::logWarn("Single instance: cannot listen for other starts (error {})", static_cast<long>(GetLastError()));
        UnregisterClassW(name.c_str(), instance);
        // The promise is set on every path; otherwise window.get() in acquire would wait forever.
        made.set_value(nullptr);
        return;
    }
    made.set_value(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    UnregisterClassW(name.c_str(), instance);
}

// Posts the close before joining, so the loop can end; a second call finds no listener and no
// joinable thread.
void SingleInstance::State::stopListening() {
    if (listener) PostMessageW(listener, WM_CLOSE, 0, 0);
    if (thread.joinable()) thread.join();
    listener = nullptr;
}

// Every start uses the same fixed name, so all of them contend for the same mutex and window
// class.
SingleInstance SingleInstance::forThisUser(const std::filesystem::path&) {
    return SingleInstance("SorbelSingleInstance");
}

SingleInstance::SingleInstance(std::string name, std::filesystem::path, std::filesystem::path)
    : state_(std::make_unique<State>()) {
    state_->name = common::toWide(name);
}

// The listener goes first: while it still answers, the mutex keeps the name taken.
SingleInstance::~SingleInstance() {
    state_->stopListening();
    if (state_->mutex) CloseHandle(state_->mutex);
}

std::filesystem::path SingleInstance::lockPath() const { return {}; }
std::filesystem::path SingleInstance::socketPath() const { return {}; }

SingleInstance::Role SingleInstance::acquire(std::function<void()> onShow) {
    State& s = *state_;
    // Owned from the start: the name stays taken while this process lives.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, s.name.c_str());
    // Read at once: CreateMutexW reports an existing mutex through the last error even when it
    // returns a handle.
    const DWORD error = GetLastError();
    if (!mutex) {
        common::logWarn("Single instance: cannot create the mutex (error {}); running anyway", static_cast<long>(error));
        return Role::Unknown;
    }
    s.mutex = mutex;
    // The handle is kept for a second start too and is closed by the destructor.
    if (error == ERROR_ALREADY_EXISTS) return Role::Second;
    s.onShow = std::move(onShow);
    std::promise<HWND> made;
    std::future<HWND> window = made.get_future();
    s.thread = std::thread([&s, made = std::move(made)]() mutable { s.listen(made); });
    // Blocks until listen has either made its window or failed; on failure this start stays First
    // with no listener.
    s.listener = window.get();
    return Role::First;
}

bool SingleInstance::askFirstToShow() {
    HWND window = nullptr;
    for (int i = 0; i < kFindAttempts && !window; ++i) {
        window = FindWindowExW(HWND_MESSAGE, nullptr, state_->name.c_str(), nullptr);
        if (!window) Sleep(kFindPause);
    }
    if (!window) return false;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // This start was the user's last action: it may hand the foreground on to the first.
    AllowSetForegroundWindow(owner);
    DWORD_PTR answer = 0;
    // Both must hold: the send must not time out or fail, and the reply must be kShowAnswer.
    return SendMessageTimeoutW(window, kShowRequest, 0, 0, SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &answer) != 0 &&
           static_cast<LRESULT>(answer) == kShowAnswer;
}

}  // namespace sorbel::app
