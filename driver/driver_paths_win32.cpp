#include <windows.h>

#include <string>
#include <system_error>

#include "driver/driver_paths.h"

namespace sorbel::driver {
namespace {

// A path that does not fit comes back cut, filling the whole buffer: ask again with more room
// (long paths go beyond MAX_PATH).
std::wstring moduleFile(HMODULE module) {
    std::wstring buffer(MAX_PATH, L'\0');
    while (buffer.size() <= 32768) {
        const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

}  // namespace

std::string getDriverDirectory() {
    HMODULE self = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&getDriverDirectory), &self)) {
        const std::wstring file = moduleFile(self);
        if (!file.empty()) {
            return utf8FromPath(std::filesystem::path(file).parent_path());
        }
    }
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : utf8FromPath(cwd);
}

}  // namespace sorbel::driver
