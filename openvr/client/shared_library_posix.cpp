#include "openvr/client/shared_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace sorbel::vrclient {

#ifdef _WIN32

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

#else

std::string driverLibraryName(const std::string& driverName) { return "driver_" + driverName + ".so"; }

void* openLibrary(const std::filesystem::path& file, std::string& error) {
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = ::dlerror();
        error = why ? why : "?";
    }
    return library;
}

void* librarySymbol(void* library, const char* name) { return ::dlsym(library, name); }

void closeLibrary(void* library) {
    if (library) ::dlclose(library);
}

bool libraryStillLoaded(const std::filesystem::path& file) {
    void* still = ::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still) ::dlclose(still);
    return still != nullptr;
}

#endif

}  // namespace sorbel::vrclient
