/*
 * Windows versions of the own-process calls, which ask the system for the process id, the
 * program's path and environment changes.
 */
#include "common/own_process.h"

#include <windows.h>

namespace sorbel::common {

std::int64_t processId() { return static_cast<std::int64_t>(::GetCurrentProcessId()); }

std::filesystem::path programPath(std::error_code& ec) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            ec = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
            return {};
        }
        // A result that fills the whole buffer may be cut short, so the buffer doubles and the
        // call repeats.
        if (n < buffer.size()) return buffer.substr(0, n);
        buffer.resize(buffer.size() * 2);
    }
}

void setVariable(const char* name, const std::string& value) { ::SetEnvironmentVariableA(name, value.c_str()); }

}  // namespace sorbel::common
