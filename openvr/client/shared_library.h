#pragma once
// Loading a runtime's or a driver's library: dlopen on Linux, LoadLibraryW on Windows.

#include <filesystem>
#include <string>

namespace sorbel::vrclient {

// The library folder inside a runtime or driver folder: bin/linux64, or bin/win64 on Windows.
inline constexpr const char* kPlatformBinFolder =
#ifdef _WIN32
    "win64";
#else
    "linux64";
#endif
// A driver's file name: driver_NAME.so, or driver_NAME.dll on Windows.
std::string driverLibraryName(const std::string& driverName);

// A handle, or null with the reason in error.
void* openLibrary(const std::filesystem::path& file, std::string& error);
void* librarySymbol(void* library, const char* name);
void closeLibrary(void* library);
// True while the file is still mapped in the process (after its last close: it could not be unloaded).
bool libraryStillLoaded(const std::filesystem::path& file);

}  // namespace sorbel::vrclient
