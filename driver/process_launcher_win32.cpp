#include "driver/process_launcher.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include "driver/command_line.h"
#include "driver/driver_log.h"
#include "driver/driver_paths.h"

namespace sorbel::driver {
namespace {

void logLaunchError(DWORD code) {
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer), "ProcessLauncher: Failed to launch process. Error code: %lu\n",
                  static_cast<unsigned long>(code));
    driverLog("%s", buffer);
}

// UTF-8 to UTF-16; nothing for bytes that are not UTF-8.
std::optional<std::wstring> wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

bool held(void* handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

struct WindowSearch {
    DWORD processId;
    bool visibleOnly = true;
    int found = 0;
};

// A program may own hidden windows (message-only helpers, a window kept for the tray): a close
// request to one of those could end it in ways it does not expect, so visible ones get it first.
// A program hidden in the tray has none visible; its hidden ones are then asked, since ending it
// by force would lose what it saves on the way out.
BOOL CALLBACK closeWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && (!search->visibleOnly || IsWindowVisible(window))) {
        ++search->found;
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return TRUE;
}

bool ended(HANDLE process, DWORD waitMs) {
    return WaitForSingleObject(process, waitMs) == WAIT_OBJECT_0;
}

}  // namespace

ProcessLauncher::~ProcessLauncher() {
    close();
}

ProcessLauncher::ProcessLauncher(ProcessLauncher&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)), thread_(std::exchange(other.thread_, nullptr)) {}

ProcessLauncher& ProcessLauncher::operator=(ProcessLauncher&& other) noexcept {
    if (this != &other) {
        close();
        process_ = std::exchange(other.process_, nullptr);
        thread_ = std::exchange(other.thread_, nullptr);
    }
    return *this;
}

bool ProcessLauncher::hasProcess() const {
    return held(process_);
}

unsigned long ProcessLauncher::pid() const {
    return hasProcess() ? GetProcessId(process_) : 0;
}

ProcessLauncher ProcessLauncher::launch(const std::string& programPath, const std::string& arguments,
                                        const std::string& workingDirectory) {
    ProcessLauncher result;

    auto words = splitArguments(arguments);
    if (!words) {
        driverLog("ProcessLauncher: Unterminated quote in arguments: %s\n", arguments.c_str());
        logLaunchError(ERROR_INVALID_PARAMETER);
        return result;
    }
    // The path is quoted as it is: a quote in it would end that early and let the rest pose
    // as arguments. No Windows file name holds one.
    if (programPath.find('"') != std::string::npos) {
        driverLog("ProcessLauncher: Program path holds a double quote: %s\n", programPath.c_str());
        logLaunchError(ERROR_INVALID_NAME);
        return result;
    }
    std::string directory = workingDirectory;
    if (directory.empty()) {
        directory = utf8FromPath(pathFromUtf8(programPath).parent_path());
    }
    auto commandLine = wide(windowsCommandLine(programPath, *words));
    auto folder = wide(directory);
    if (!commandLine || !folder) {
        logLaunchError(ERROR_NO_UNICODE_TRANSLATION);
        return result;
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION info{};
    // No handle of the host's (our HTTP socket among them) is inherited.
    if (!CreateProcessW(nullptr, commandLine->data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                        folder->empty() ? nullptr : folder->c_str(), &startup, &info)) {
        logLaunchError(GetLastError());
        return result;
    }
    result.process_ = info.hProcess;
    result.thread_ = info.hThread;
    driverLog("ProcessLauncher: Successfully launched process\n");
    return result;
}

bool ProcessLauncher::isRunning() {
    if (!hasProcess()) {
        return false;
    }
    DWORD code = 0;
    // A program may also end with the code that stands for "still active": the handle says.
    return GetExitCodeProcess(process_, &code) && code == STILL_ACTIVE && !ended(process_, 0);
}

bool ProcessLauncher::terminate(int timeoutMs) {
    if (!hasProcess()) {
        return true;
    }
    WindowSearch search{GetProcessId(process_)};
    if (search.processId != 0) {
        EnumWindows(closeWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found == 0) {
            search.visibleOnly = false;
            EnumWindows(closeWindow, reinterpret_cast<LPARAM>(&search));
        }
    }
    if (search.found > 0) {
        driverLog("ProcessLauncher: Sent WM_CLOSE to process windows, waiting for graceful termination\n");
    }
    if (ended(process_, static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs))) {
        driverLog("ProcessLauncher: Process terminated gracefully\n");
    } else {
        driverLog("ProcessLauncher: Process did not terminate gracefully, forcing termination\n");
        // Refused for a process that ended just now: that one needs no forcing.
        const bool forced = TerminateProcess(process_, 0);
        const DWORD error = GetLastError();
        if (!forced && !ended(process_, 0)) {
            char buffer[256];
            std::snprintf(buffer, sizeof(buffer), "ProcessLauncher: Failed to terminate process. Error code: %lu\n",
                          static_cast<unsigned long>(error));
            driverLog("%s", buffer);
            return false;
        }
        ended(process_, 1000);
        driverLog("ProcessLauncher: Process forcefully terminated\n");
    }
    close();
    return true;
}

void ProcessLauncher::close() {
    if (held(thread_)) {
        CloseHandle(thread_);
    }
    if (held(process_)) {
        CloseHandle(process_);
    }
    thread_ = nullptr;
    process_ = nullptr;
}

}  // namespace sorbel::driver
