/*
 * Checks how ConfigManager treats its file on disk. Load must leave defaults in memory when the
 * config path is a directory, holds malformed text (kept aside as .bad) or cannot be read. Save
 * must not overwrite a file it failed to read, and must replace rather than follow a link at the
 * temporary name. A training data file outside the config folder falls back to the default. Each
 * save failure is either thrown or reported. ConfigManagerTest supplies root_,
 * createConfigManager, writeFile, readFile, kDefaultFile and pointConfigHomeAt.
 */
#include "core/config_manager_impl.h"

#ifndef _WIN32
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/config_manager_fixture.h"
#include "support/log_capture.h"

namespace sorbel::core {
namespace {

using namespace config_test;

TEST_F(ConfigManagerTest, DirectoryAtTheConfigPathIsNotOpened) {
    auto store = createConfigManager();
    fs::create_directories(store->getConfigPath());
    testing::LogCapture log;
    // Load fails with a warning naming the path, defaults stay (fftSize 2048), and no .bad copy is
    // made because nothing was read.
    EXPECT_FALSE(store->load());
    EXPECT_EQ(log.messages(LogLevel::Warn),
              std::vector<std::string>{"Could not open config file: " + store->getConfigPath().string()});
    EXPECT_EQ(store->getConfig().detection.fftSize, 2048);
    fs::path aside = store->getConfigPath();
    aside += ".bad";
    EXPECT_FALSE(fs::exists(aside));
}

TEST_F(ConfigManagerTest, MalformedFileIsKeptAsideAndDefaultsStay) {
    testing::LogCapture log;
    auto store = createConfigManager();
    fs::create_directories(store->getConfigDirectory());
    // Truncated JSON, so its version 5 is never applied and the default version 1 stays.
    const std::string broken = "{\"version\": 5, \"audio\": {";
    writeFile(store->getConfigPath(), broken);
    EXPECT_FALSE(store->load());
    EXPECT_EQ(store->getConfig().version, 1);
    EXPECT_EQ(log.messages(LogLevel::Warn).size(), 1u);
    fs::path aside = store->getConfigPath();
    aside += ".bad";
    EXPECT_EQ(readFile(aside), broken);
    // The exit save may now overwrite config.json; the user's text survives beside it.
    ASSERT_TRUE(store->save());
    // Saving rewrites config.json but leaves the .bad copy of the user's text untouched.
    EXPECT_EQ(readFile(aside), broken);
}

#ifndef _WIN32
// Linux only: a file its owner cannot read takes mode bits and dropped capabilities; Windows
// gives no such file to its owner without access rules of its own.

// Reads as a process without the power to bypass file permissions would, on this thread only.
class WithoutFileOverride {
public:
    // Acts only when the effective uid is 0. It removes the two file-permission bypass
    // capabilities from the thread's effective set and keeps the previous sets for the destructor
    // to restore. ok() holds for a non-root process or once the drop succeeded.
    WithoutFileOverride() {
        if (::geteuid() != 0) return;
        // Version 3 headers pass two data structs, each holding 32 capability bits, so saved_ has
        // two elements.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // Both capability numbers are below 32, so they sit in the first word.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped_ = ::syscall(SYS_capset, &header, reduced) == 0;
    }
    ~WithoutFileOverride() {
        if (!dropped_) return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &header, saved_);
    }
    bool ok() const { return ::geteuid() != 0 || dropped_; }

private:
    __user_cap_data_struct saved_[2]{};
    bool dropped_ = false;
};

TEST_F(ConfigManagerTest, UnreadableFileIsNeitherOverwrittenNorLost) {
    auto store = createConfigManager();
    fs::create_directories(store->getConfigDirectory());
    // The file differs from the defaults in its first "300", the minDurationMs value, so it is
    // possible to tell whether the file was loaded or overwritten.
    const std::string mine = std::string(kDefaultFile).replace(std::string(kDefaultFile).find("300"), 3, "450");
    writeFile(store->getConfigPath(), mine);
    ::chmod(store->getConfigPath().c_str(), 0);
    testing::LogCapture log;
    {
        WithoutFileOverride reader;
        ASSERT_TRUE(reader.ok()) << "cannot make the file unreadable here";
        // Mode 0 with the bypass capabilities dropped means the file cannot be opened.
        EXPECT_FALSE(store->load());
    }
    EXPECT_TRUE(log.contains(LogLevel::Warn, "Could not open config file: "));
    EXPECT_EQ(store->getConfig().detection.minDurationMs, 300);  // defaults in memory
    // The value in memory now differs from the file, yet save must refuse: it warns, returns
    // false, logs no error and leaves the user's file unchanged.
    store->getConfig().detection.minDurationMs = 700;
    EXPECT_FALSE(store->save());
    EXPECT_TRUE(log.contains(LogLevel::Warn, "it is left as it is: " + store->getConfigPath().string()));
    EXPECT_EQ(readFile(store->getConfigPath()), mine);
    EXPECT_TRUE(log.messages(LogLevel::Error).empty());
}

#endif

#ifndef _WIN32
// Linux only: std::filesystem makes no links on Windows here, and wine's are host links that
// Windows calls do not see as links.
TEST_F(ConfigManagerTest, ALinkAtTheTemporaryNameIsReplacedNotWrittenThrough) {
    auto store = createConfigManager();
    fs::create_directories(store->getConfigDirectory());
    // The target of the link lies outside the config folder.
    const fs::path victim = root_ / "victim";
    writeFile(victim, "precious");
    fs::path temporary = store->getConfigPath();
    temporary += ".tmp";
    fs::create_symlink(victim, temporary);
    ASSERT_TRUE(store->save());
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_EQ(readFile(store->getConfigPath()), kDefaultFile);
    // symlink_status checks the link itself, so the temporary name must be gone after the save and
    // not merely point elsewhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
}

#endif

TEST_F(ConfigManagerTest, TrainingFileOutsideTheFolderFallsBackToTheDefault) {
    // Relative paths that stay inside the folder are kept. Absolute paths, paths that escape
    // through "..", an empty value, a directory-like value and ".." fall back to training_data.bin
    // with a warning, and the load still succeeds.
    const struct {
        const char* value;
        bool kept;
    } cases[] = {
        {"profile.bin", true},         {"profiles/mic.bin", true}, {"/etc/sorbel.bin", false},
        {"../outside.bin", false},     {"a/../../x.bin", false},   {"", false},
        {"profiles/", false},          {"..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto store = createConfigManager();
        fs::create_directories(store->getConfigDirectory());
        std::string text = kDefaultFile;
        // The default file name in the default text is swapped for the value under test.
        text.replace(text.find("training_data.bin"), std::strlen("training_data.bin"), c.value);
        writeFile(store->getConfigPath(), text);
        testing::LogCapture log;
        EXPECT_TRUE(store->load());
        EXPECT_EQ(store->getConfig().training.dataFile, c.kept ? c.value : "training_data.bin");
        EXPECT_EQ(log.contains(LogLevel::Warn, "training.dataFile"), !c.kept);
        const fs::path data = store->getTrainingDataPath().lexically_normal();
        const fs::path folder = store->getConfigDirectory().lexically_normal();
        // rfind with position 0 is a prefix test, so the resolved data path must start with the
        // folder and a separator whether the value was kept or replaced.
        EXPECT_EQ(data.native().rfind(folder.native() + fs::path::preferred_separator, 0), 0u) << data;
    }
}

TEST_F(ConfigManagerTest, SaveFailures) {
    testing::LogCapture log;
    auto store = createConfigManager();
    // A plain file where a directory should be: creating the chain raises.
    writeFile(root_ / "blocker", "x");
    // Creating a parent directory under a plain file throws out of saveToFile instead of returning
    // false, and a bare relative name throws as well.
    EXPECT_THROW(store->saveToFile(root_ / "blocker" / "sub" / "config.json"), fs::filesystem_error);
    EXPECT_THROW(store->saveToFile("config.json"), fs::filesystem_error);
    // A directory where the file should be: the write fails, reported as a failure.
    fs::create_directories(root_ / "dir.json");
    // A directory at the target path makes the write fail: false is returned, an error names the
    // path, and the directory stays.
    EXPECT_FALSE(store->saveToFile(root_ / "dir.json"));
    EXPECT_TRUE(log.contains(LogLevel::Error, (root_ / "dir.json").string()));
    EXPECT_TRUE(fs::is_directory(root_ / "dir.json"));
}

TEST_F(ConfigManagerTest, DirectoryIsMadeAheadOfTheFirstSaveOrReportedWhenItCannotBe) {
    testing::LogCapture log;
    EXPECT_TRUE(createConfigManager()->createConfigDirectory());
    EXPECT_TRUE(fs::is_directory(root_ / "Sorbel"));
    writeFile(root_ / "blocker", "x");
    // With the config home pointed at a plain file the directory cannot be made, so
    // createConfigDirectory returns false and warns.
    pointConfigHomeAt(root_ / "blocker");
    EXPECT_FALSE(createConfigManager()->createConfigDirectory());
    EXPECT_TRUE(log.contains(LogLevel::Warn, "Could not create the configuration directory"));
}

}  // namespace
}  // namespace sorbel::core
