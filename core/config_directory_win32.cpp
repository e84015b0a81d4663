/*
 * Picks the settings folder on Windows: Sorbel under the user's roaming application-data folder,
 * or .sorbel in the working directory when that folder cannot be found.
 */
#include <windows.h>
#include <shlobj.h>

#include <system_error>

#include "core/config_manager_impl.h"

namespace sorbel::core {

namespace fs = std::filesystem;

fs::path defaultConfigDirectory() {
    wchar_t folder[MAX_PATH] = {};
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder)))
        return fs::path(folder) / "Sorbel";
    std::error_code error;
    return fs::current_path(error) / ".sorbel";
}

}  // namespace sorbel::core
