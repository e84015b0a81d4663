#pragma once

#include <filesystem>

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <thread>
#include <vector>
#endif

namespace sorbel::testing {

// A file that never ends, all zero bytes: /dev/zero on Linux; on Windows a named pipe whose
// writer sends zeros until its reader lets go.
class EndlessFile {
public:
#ifdef _WIN32
    EndlessFile() : name_(L"\\\\.\\pipe\\sorbel-endless-" + std::to_wstring(::GetCurrentProcessId())) {
        pipe_ = ::CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 0, 0,
                                   nullptr);
        if (pipe_ == INVALID_HANDLE_VALUE) return;
        writer_ = std::thread([this] {
            if (!::ConnectNamedPipe(pipe_, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) return;
            const std::vector<char> zeros(4096, '\0');
            DWORD written = 0;
            while (::WriteFile(pipe_, zeros.data(), static_cast<DWORD>(zeros.size()), &written, nullptr)) {
            }
        });
    }
    // Its reader has let go by now, and the writer's next write fails; one that never came is
    // stood in for, so the writer's wait ends too.
    ~EndlessFile() {
        if (writer_.joinable()) {
            HANDLE standIn = ::CreateFileW(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (standIn != INVALID_HANDLE_VALUE) ::CloseHandle(standIn);
            writer_.join();
        }
        if (pipe_ != INVALID_HANDLE_VALUE) ::CloseHandle(pipe_);
    }
    bool valid() const { return pipe_ != INVALID_HANDLE_VALUE; }
    std::filesystem::path path() const { return name_; }

private:
    std::wstring name_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    std::thread writer_;
#else
    bool valid() const { return std::filesystem::exists(path()); }
    std::filesystem::path path() const { return "/dev/zero"; }
#endif
};

}  // namespace sorbel::testing
