#pragma once

// Windows helpers for the driver's tests: the listener the Windows stand-in program reports to,
// and a handle of the test's own on a started process.

#include "support/ports.h"
#include "support/temp_dir.h"

#include <windows.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace sorbel::testing {

// Where the stand-in program reports, and a folder of the test's own.
class AppReports {
public:
    AppReports() : listener_(0) {
        if (!listener_.valid()) throw std::runtime_error("cannot listen for app reports");
    }
    // What the stand-in program takes after --report: the port.
    std::string address() const { return std::to_string(listener_.port()); }
    const std::filesystem::path& dir() const { return dir_.path(); }
    nlohmann::json next(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return nlohmann::json::parse(listener_.receiveOne(timeout));
    }

private:
    HeldPort listener_;
    TempDir dir_;
};

// A handle of our own on a process, to learn how it ended after the launcher let go of it.
class ProcessWatch {
public:
    explicit ProcessWatch(unsigned long pid)
        : handle_(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid)) {}
    ~ProcessWatch() {
        if (handle_ != nullptr) {
            if (WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT) TerminateProcess(handle_, 1);  // no stray process
            CloseHandle(handle_);
        }
    }
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;
    bool valid() const { return handle_ != nullptr; }
    // The exit code once it ended within the timeout, else -1.
    long exitCode(std::chrono::milliseconds timeout) {
        DWORD code = 0;
        if (WaitForSingleObject(handle_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(handle_, &code)) {
            return -1;
        }
        return static_cast<long>(code);
    }

private:
    HANDLE handle_;
};

}  // namespace sorbel::testing
