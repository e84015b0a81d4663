#include "app/shell/single_instance.h"

#include <windows.h>

#include <utility>

#include "app/shell/win32_messages.h"
#include "common/logger.h"

namespace sorbel::app {
namespace {

// The first start may still be making its window when a second one comes.
constexpr int kFindAttempts = 50;
constexpr DWORD kFindPause = 100;

}  // namespace

SingleInstance SingleInstance::forThisUser(const std::filesystem::path&) { return SingleInstance(); }

SingleInstance::SingleInstance(std::wstring mutexName, std::wstring windowClass)
    : mutexName_(std::move(mutexName)), windowClass_(std::move(windowClass)) {}

SingleInstance::~SingleInstance() {
    if (mutex_) CloseHandle(mutex_);
}

SingleInstance::Role SingleInstance::acquire(std::function<void()>) {
    // Owned from the start: the name stays taken while this process lives.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, mutexName_.c_str());
    const DWORD error = GetLastError();
    if (!mutex) {
        common::logWarn("Single instance: cannot create the mutex (error {}); running anyway",
                        static_cast<long>(error));
        return Role::Unknown;
    }
    mutex_ = mutex;
    return error == ERROR_ALREADY_EXISTS ? Role::Second : Role::First;
}

bool SingleInstance::askFirstToShow() {
    HWND window = nullptr;
    for (int i = 0; i < kFindAttempts && !window; ++i) {
        window = FindWindowW(windowClass_.c_str(), nullptr);
        if (!window) Sleep(kFindPause);
    }
    if (!window) return false;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // This start was the user's last action: it may hand the foreground on to the first.
    AllowSetForegroundWindow(owner);
    // Posted, not sent: a first start still setting up takes it once its loop runs.
    return PostMessageW(window, WM_COMMAND, shell::win32::kShowCommand, 0) != 0;
}

}  // namespace sorbel::app
