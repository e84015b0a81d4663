/*
 * Gives the configuration store's tests a private per-user configuration root inside a fresh
 * temporary folder, so that no test reads or writes the real user's settings. On Windows,
 * `AppDataFolder` redirects this process's current-user registry hive to a throwaway key and names
 * the temporary folder as the roaming application-data folder. Elsewhere, the fixture points
 * `XDG_CONFIG_HOME` at that folder, and it saves `XDG_CONFIG_HOME` and `HOME` so that `TearDown`
 * can restore or unset them. `kDefaultFile` is the exact text the tests expect a default
 * configuration to be saved as, and `writeFile` lets a test place hand-written JSON where the
 * store will load it.
 */
#pragma once

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#include <shlobj.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "common/logger.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

// The configuration store's tests run in a private configuration folder of their own.
namespace sorbel::core::config_test {

namespace fs = std::filesystem;
using common::LogLevel;

using sorbel::testing::readFile;

// Binary mode keeps the text byte for byte, with no newline translation on Windows, so files
// written here compare exactly against files the store saves.
inline void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The expected bytes of a saved standard-mode default configuration: four-space indents, no
// trailing commas and a final newline. Tests derive the robust-mode file by splicing a mode line
// in after `fftSize`.
inline const char* const kDefaultFile =
    "{\n"
    "    \"version\": 1,\n"
    "    \"audio\": {\n"
    "        \"deviceNamePattern\": \"Beyond\",\n"
    "        \"deviceId\": null,\n"
    "        \"bufferSizeMs\": 10\n"
    "    },\n"
    "    \"detection\": {\n"
    "        \"sensitivity\": 0.7,\n"
    "        \"minDurationMs\": 300,\n"
    "        \"cooldownMs\": 300,\n"
    "        \"fftSize\": 2048\n"
    "    },\n"
    "    \"steamvr\": {\n"
    "        \"dashboardClickEnabled\": true,\n"
    "        \"customActionBinding\": null\n"
    "    },\n"
    "    \"training\": {\n"
    "        \"dataFile\": \"training_data.bin\",\n"
    "        \"lastTrainedTimestamp\": null\n"
    "    }\n"
    "}\n";

#ifdef _WIN32

// Points this process's view of the user's registry at a key of its own, whose shell folders
// name `folder` as the roaming application-data folder; undone at the end.
class AppDataFolder {
public:
    // The key name carries the process id, so parallel test processes use different keys. Any tree
    // left under the same name by an earlier process is deleted first, so no old shell-folder
    // values leak in.
    explicit AppDataFolder(const fs::path& folder)
        : name_(L"Software\\SorbelTest-" + std::to_wstring(::_getpid())) {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
        // If the key cannot be made, `overridden_` stays false, so `ok()` reports failure and the
        // fixture's `SetUp` assertion stops the test.
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_,
                              nullptr) != ERROR_SUCCESS)
            return;
        // From here on, this process's `HKEY_CURRENT_USER` resolves to `root_`, so the
        // shell-folder key that `point` creates lands inside the private key rather than in the
        // user's real hive.
        overridden_ = ::RegOverridePredefKey(HKEY_CURRENT_USER, root_) == ERROR_SUCCESS;
        if (overridden_) point(folder);
    }
    ~AppDataFolder() {
        // The override has to be lifted before the tree is deleted. Otherwise the delete would
        // resolve `HKEY_CURRENT_USER` to the private key itself and look for `name_` beneath it.
        if (overridden_) ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        if (root_) ::RegCloseKey(root_);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
    }
    AppDataFolder(const AppDataFolder&) = delete;
    AppDataFolder& operator=(const AppDataFolder&) = delete;

    bool ok() const { return overridden_ && pointed_; }
    void point(const fs::path& folder) {
        HKEY shell = nullptr;
        // `pointed_` is recomputed on each call, so after a later `point`, `ok()` reflects only
        // that call.
        pointed_ = ::RegCreateKeyExW(HKEY_CURRENT_USER,
                                     L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                                     0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &shell, nullptr) == ERROR_SUCCESS;
        if (!pointed_) return;
        const std::wstring value = folder.wstring();
        // The byte count includes the terminating wide null, as a `REG_SZ` value needs: a
        // 10-character path gives (10 + 1) * 2 = 22 bytes.
        pointed_ = ::RegSetValueExW(shell, L"AppData", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        ::RegCloseKey(shell);
    }

private:
    std::wstring name_;
    HKEY root_ = nullptr;
    bool overridden_ = false;
    bool pointed_ = false;
};

#endif

class ConfigManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        // A failed redirect stops the test here, before any store can be created against the real
        // user folders.
        appData_ = std::make_unique<AppDataFolder>(root_);
        ASSERT_TRUE(appData_->ok()) << "cannot point the application-data folder at " << root_;
#else
        // The values are copied into strings because a later `setenv` may invalidate the pointer
        // `getenv` returned. `HOME` is saved although `SetUp` leaves it alone, because tests
        // change it and `TearDown` must undo that.
        savedXdg_ = getenvOr("XDG_CONFIG_HOME");
        savedHome_ = getenvOr("HOME");
        ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
#endif
    }
    void TearDown() override {
#ifdef _WIN32
        // Destroying the redirect restores the real hive and deletes the private key. It is
        // harmless when a test has already reset the pointer.
        appData_.reset();
#else
        restore("XDG_CONFIG_HOME", savedXdg_);
        restore("HOME", savedHome_);
#endif
    }
    // The folder the per-user configuration folder is made in from now on.
    void pointConfigHomeAt(const fs::path& folder) {
#ifdef _WIN32
        appData_->point(folder);
#else
        ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
#endif
    }

    sorbel::testing::TempDir dir_;
    // This must stay declared after `dir_`: members are initialized in declaration order, so the
    // temporary folder exists before its path is taken.
    const fs::path root_ = dir_.path();
#ifdef _WIN32
    std::unique_ptr<AppDataFolder> appData_;
#else
    static std::optional<std::string> getenvOr(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    // A variable that was unset before the test is unset again rather than set to an empty string.
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }

    std::optional<std::string> savedXdg_, savedHome_;
#endif
};

}  // namespace sorbel::core::config_test
