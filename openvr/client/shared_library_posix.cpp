/*
 * Linux loader wrapping dlopen, dlsym and dlclose, with driver files named with the .so suffix.
 */
#include "openvr/client/shared_library.h"

#include <dlfcn.h>

namespace sorbel::vrclient {

std::string driverLibraryName(const std::string& driverName) { return "driver_" + driverName + ".so"; }

void* openLibrary(const std::filesystem::path& file, std::string& error) {
    // RTLD_NOW resolves every symbol at load, so a missing one fails here; RTLD_LOCAL keeps the
    // library's symbols out of later lookups.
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
    // RTLD_NOLOAD only finds a library that is already mapped, and the reference it takes is
    // dropped at once.
    void* still = ::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (still) ::dlclose(still);
    return still != nullptr;
}

}  // namespace sorbel::vrclient
