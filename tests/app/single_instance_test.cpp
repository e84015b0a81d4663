#include "app/shell/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "support/temp_dir.h"
#include "support/log_capture.h"

namespace sorbel::app {
namespace {

namespace fs = std::filesystem;
using Role = SingleInstance::Role;
using common::LogLevel;

TEST(SingleInstance, AFolderMadeHereIsPrivateAndHoldsTheLock) {
    testing::TempDir dir;
    const fs::path folder = dir / "sorbel-1000";
    SingleInstance first("sorbel", folder);
    EXPECT_EQ(first.acquire({}), Role::First);
    struct stat made {};
    ASSERT_EQ(::lstat(folder.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0700u);
    SingleInstance second("sorbel", folder);
    EXPECT_EQ(second.acquire({}), Role::Second);
}

// A folder someone else could have prepared is refused before anything is opened in it: the
// caller then runs on its own instead of trusting a lock or an answer found there.
TEST(SingleInstance, AFolderThatIsNotPrivatelyOursIsRefused) {
    testing::TempDir dir;
    const fs::path target = dir / "elsewhere";
    fs::create_directory(target);
    struct Case {
        const char* what;
        std::function<fs::path()> prepare;
    };
    const Case cases[] = {
        {"a link to a folder",
         [&] {
             fs::create_directory_symlink(target, dir / "link");
             return dir / "link";
         }},
        {"a folder others can write to",
         [&] {
             fs::create_directory(dir / "open");
             ::chmod((dir / "open").c_str(), 0777);
             return dir / "open";
         }},
        {"a folder of another user",
         [&] {
             fs::create_directory(dir / "theirs");
             // As root the folder is handed to nobody; otherwise the system's temp folder
             // (root's, writable by all) stands for it.
             if (::geteuid() != 0) return fs::path("/tmp");
             EXPECT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
             return dir / "theirs";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = c.prepare();
        {
            testing::LogCapture log;
            SingleInstance instance("sorbel", folder);
            EXPECT_EQ(instance.acquire({}), Role::Unknown);
            ASSERT_EQ(log.messages(LogLevel::Warn).size(), 1u);
            EXPECT_NE(log.messages(LogLevel::Warn)[0].find("Not using " + folder.string()), std::string::npos);
            EXPECT_FALSE(fs::exists(folder / "sorbel.lock"));
            EXPECT_TRUE(fs::is_empty(target));
        }
        // With a folder of our own to fall back on, one instance still runs: the first start
        // takes the lock there and a second start finds it.
        const fs::path fallback = dir / "config" / "Sorbel" / "instance";
        testing::LogCapture log;
        SingleInstance first("sorbel", folder, fallback);
        EXPECT_EQ(first.acquire({}), Role::First);
        EXPECT_EQ(first.lockPath(), fallback / "sorbel.lock");
        EXPECT_EQ(first.socketPath(), fallback / "sorbel.sock");
        EXPECT_TRUE(log.contains(LogLevel::Info, "Using " + fallback.string() + " for the instance lock instead"));
        struct stat made {};
        ASSERT_EQ(::lstat(fallback.c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 0777, 0700u);
        SingleInstance second("sorbel", folder, fallback);
        EXPECT_EQ(second.acquire({}), Role::Second);
        EXPECT_TRUE(fs::is_empty(target));
    }
}

TEST(SingleInstance, ALinkPlantedAsTheLockIsNotFollowed) {
    testing::TempDir dir;
    const fs::path folder = dir / "private";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    const fs::path target = dir / "victim";
    fs::create_symlink(target, folder / "sorbel.lock");
    testing::LogCapture log;
    SingleInstance instance("sorbel", folder);
    EXPECT_EQ(instance.acquire({}), Role::Unknown);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(log.contains(LogLevel::Warn, "Cannot open the instance lock"));
}

}  // namespace
}  // namespace sorbel::app
