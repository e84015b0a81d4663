#include "driver/process_launcher.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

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

// The runtime's standard output and error as inheritable copies for the program, so its log
// lands where the runtime's does. A handle the runtime lacks (no console, or closed) stays
// null: the program then gets none for it.
class StandardHandles {
public:
    StandardHandles() : output_(inheritableCopy(STD_OUTPUT_HANDLE)), error_(inheritableCopy(STD_ERROR_HANDLE)) {}
    ~StandardHandles() {
        if (output_ != nullptr) CloseHandle(output_);
        if (error_ != nullptr) CloseHandle(error_);
    }
    StandardHandles(const StandardHandles&) = delete;
    StandardHandles& operator=(const StandardHandles&) = delete;

    HANDLE output() const { return output_; }
    HANDLE error() const { return error_; }
    std::vector<HANDLE> present() const {
        std::vector<HANDLE> list;
        if (output_ != nullptr) list.push_back(output_);
        if (error_ != nullptr) list.push_back(error_);
        return list;
    }

private:
    static HANDLE inheritableCopy(DWORD which) {
        const HANDLE own = GetStdHandle(which);
        if (!held(own)) return nullptr;
        HANDLE copy = nullptr;
        const HANDLE self = GetCurrentProcess();
        if (!DuplicateHandle(self, own, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return nullptr;
        return copy;
    }

    HANDLE output_;
    HANDLE error_;
};

// Lets exactly the given handles be inherited: without such a list every inheritable handle of
// the runtime (sockets are, by default) would go to the program.
class InheritOnly {
public:
    explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            error_ = GetLastError();
            return;
        }
        list_ = list;
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            error_ = GetLastError();
        }
    }
    ~InheritOnly() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;

    bool ready() const { return list_ != nullptr && error_ == 0; }
    DWORD error() const { return error_ == 0 ? ERROR_INVALID_PARAMETER : error_; }
    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

private:
    std::vector<HANDLE> handles_;  // the list points into this
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    DWORD error_ = 0;
};

bool ended(HANDLE process, DWORD waitMs) {
    return WaitForSingleObject(process, waitMs) == WAIT_OBJECT_0;
}

}  // namespace

struct ProcessLauncher::State {
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
};

ProcessLauncher::ProcessLauncher() = default;

ProcessLauncher::~ProcessLauncher() {
    close();
}

ProcessLauncher::ProcessLauncher(ProcessLauncher&& other) noexcept = default;

ProcessLauncher& ProcessLauncher::operator=(ProcessLauncher&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

bool ProcessLauncher::hasProcess() const {
    return state_ != nullptr;
}

unsigned long ProcessLauncher::pid() const {
    return hasProcess() ? GetProcessId(state_->process) : 0;
}

ProcessLauncher ProcessLauncher::launch(const std::string& programPath, const std::string& arguments,
                                        const std::string& workingDirectory) {
    ProcessLauncher result;

    // Windows users write arguments for Windows programs: C:\temp\a.txt keeps its backslashes.
    auto words = splitWindowsArguments(arguments);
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

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_SHOW;
    DWORD flags = CREATE_NEW_CONSOLE;
    const StandardHandles standard;
    std::optional<InheritOnly> inherit;
    if (!standard.present().empty()) {
        inherit.emplace(standard.present());
        if (inherit->ready()) {
            // No standard input: given the runtime's console, the program would take itself for typed at one.
            startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
            startup.StartupInfo.hStdOutput = standard.output();
            startup.StartupInfo.hStdError = standard.error();
            startup.lpAttributeList = inherit->list();
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        } else {
            driverLog("ProcessLauncher: Cannot pass the runtime's output on (error %lu); the program logs nowhere\n",
                      static_cast<unsigned long>(inherit->error()));
            inherit.reset();
        }
    }
    PROCESS_INFORMATION info{};
    // Only the standard handles in the list are inherited, never the host's others (our HTTP
    // socket among them).
    if (!CreateProcessW(nullptr, commandLine->data(), nullptr, nullptr, inherit ? TRUE : FALSE, flags, nullptr,
                        folder->empty() ? nullptr : folder->c_str(), &startup.StartupInfo, &info)) {
        logLaunchError(GetLastError());
        return result;
    }
    result.state_ = std::make_unique<State>(State{info.hProcess, info.hThread});
    driverLog("ProcessLauncher: Successfully launched process\n");
    return result;
}

bool ProcessLauncher::isRunning() {
    if (!hasProcess()) {
        return false;
    }
    DWORD code = 0;
    const HANDLE process = state_->process;
    // A program may also end with the code that stands for "still active": the handle says.
    return GetExitCodeProcess(process, &code) && code == STILL_ACTIVE && !ended(process, 0);
}

bool ProcessLauncher::terminate(int timeoutMs) {
    if (!hasProcess()) {
        return true;
    }
    const HANDLE process = state_->process;
    WindowSearch search{GetProcessId(process)};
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
    if (ended(process, static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs))) {
        driverLog("ProcessLauncher: Process terminated gracefully\n");
    } else {
        driverLog("ProcessLauncher: Process did not terminate gracefully, forcing termination\n");
        // Refused for a process that ended just now: that one needs no forcing.
        const bool forced = TerminateProcess(process, 0);
        const DWORD error = GetLastError();
        if (!forced && !ended(process, 0)) {
            char buffer[256];
            std::snprintf(buffer, sizeof(buffer), "ProcessLauncher: Failed to terminate process. Error code: %lu\n",
                          static_cast<unsigned long>(error));
            driverLog("%s", buffer);
            return false;
        }
        ended(process, 1000);
        driverLog("ProcessLauncher: Process forcefully terminated\n");
    }
    close();
    return true;
}

void ProcessLauncher::close() {
    if (!state_) {
        return;
    }
    if (held(state_->thread)) {
        CloseHandle(state_->thread);
    }
    if (held(state_->process)) {
        CloseHandle(state_->process);
    }
    state_.reset();
}

}  // namespace sorbel::driver
