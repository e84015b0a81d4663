#include "openvr/client/shared_library.h"

#include <windows.h>

namespace sorbel::vrclient {

std::string driverLibraryName(const std::string& driverName) { return "driver_" + driverName + ".dll"; }

void* openLibrary(const std::filesystem::path& file, std::string& error) {
    // The library's own folder is searched for what it imports, as the runtime does for drivers.
    HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) error = "LoadLibrary failed with error " + std::to_string(::GetLastError());
    return reinterpret_cast<void*>(module);
}

void* librarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void* library) {
    if (library) ::FreeLibrary(static_cast<HMODULE>(library));
}

bool libraryStillLoaded(const std::filesystem::path& file) { return ::GetModuleHandleW(file.c_str()) != nullptr; }

}  // namespace sorbel::vrclient
