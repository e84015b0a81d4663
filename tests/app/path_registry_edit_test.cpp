// Registering a driver folder in a path registry: the registry's own content survives, and the
// runtime's vrpathreg is run only where nobody else could have put it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/driver_registration.h"
#include "app/path_registry_edit.h"
#include "support/environment.h"
#include "support/read_file.h"
#include "support/temp_dir.h"

namespace sorbel::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::readFile;

// Binary mode writes the text byte for byte, so readFile can later be compared with exactly what
// was written.
void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

class PathRegistryEdit : public ::testing::Test {
protected:
    // Each test gets drivers/sorbel with a driver.vrdrivermanifest, as a driver folder has.
    void SetUp() override {
        folder = dir / "drivers" / "sorbel";
        fs::create_directories(folder);
        writeText(folder / "driver.vrdrivermanifest", "{}");
    }
    fs::path registry() const { return dir / "openvrpaths.vrpath"; }
    // ordered_json keeps keys in file order, which the key-order checks need.
    nlohmann::ordered_json body() const { return nlohmann::ordered_json::parse(readFile(registry())); }

    TempDir dir;
    fs::path folder;
};

TEST_F(PathRegistryEdit, AddAndRemoveChangeOnlyTheFolderEntryKeepingKeysOrderAndOtherDrivers) {
    const std::string other = (dir / "other-driver").string();
    nlohmann::ordered_json start;
    start["jsonid"] = "vrpathreg";
    start["runtime"] = {"/rt"};
    start["config"] = {"/c"};
    start["log"] = {"/l"};
    // Another folder and a non-string 7 that no edit may drop or move.
    start["external_drivers"] = {other, 7};
    start["version"] = 1;
    writeText(registry(), start.dump());
    // Steps run in order on one file, and each gives the full list expected after it. Three
    // spellings of the folder add a single entry, and two spellings remove it.
    struct Step {
        bool add;
        fs::path spelled;
        std::vector<nlohmann::ordered_json> drivers;
    } steps[] = {
        {true, folder, {other, 7, folder.string()}},
        {true, folder.string() + "/", {other, 7, folder.string()}},          // the same folder: no second entry
        {true, folder / ".." / "sorbel", {other, 7, folder.string()}},
        {false, folder.string() + "/", {other, 7}},
        {false, folder, {other, 7}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.spelled.string() + (step.add ? " add" : " remove"));
        std::string error;
        // editExternalDrivers(file, folder, add, error) returns false and fills error when it
        // cannot edit.
        ASSERT_TRUE(editExternalDrivers(registry(), step.spelled, step.add, error)) << error;
        const auto now = body();
        std::vector<std::string> keys;
        for (const auto& [key, value] : now.items()) keys.push_back(key);
        // Key order is checked after every step, not just at the end.
        EXPECT_EQ(keys, (std::vector<std::string>{"jsonid", "runtime", "config", "log", "external_drivers", "version"}));
        // The new entry is appended after the existing ones, spelled as folder.string() whatever
        // spelling was passed.
        EXPECT_EQ(now["external_drivers"], nlohmann::ordered_json(step.drivers));
        EXPECT_EQ(now["runtime"], nlohmann::ordered_json::array({"/rt"}));
    }
}

TEST_F(PathRegistryEdit, TheLastDriverRemovedTakesTheKeyAlongAndAFileThatIsNoRegistryIsLeftAlone) {
    writeText(registry(), "{\"runtime\":[\"/rt\"],\"version\":1}");
    std::string error;
    ASSERT_TRUE(editExternalDrivers(registry(), folder, true, error)) << error;
    ASSERT_TRUE(editExternalDrivers(registry(), folder, false, error)) << error;
    // Removing the last entry drops the key instead of leaving an empty array.
    EXPECT_FALSE(body().contains("external_drivers"));

    // Text that is not JSON, an array instead of an object, and no text at all: each is refused,
    // and the file keeps its exact bytes.
    for (const std::string broken : {"not json", "[1, 2]", ""}) {
        writeText(registry(), broken);
        EXPECT_FALSE(editExternalDrivers(registry(), folder, true, error));
        EXPECT_EQ(readFile(registry()), broken);
    }
    // A missing registry is refused and is not created.
    EXPECT_FALSE(editExternalDrivers(dir / "missing.vrpath", folder, true, error));
    EXPECT_FALSE(fs::exists(dir / "missing.vrpath"));
}

#ifndef _WIN32
// The registry is reached through a symlink. The edit must land in the target, keep the target's
// owner rw and group r permissions, and leave the link a link.
TEST_F(PathRegistryEdit, TheFileKeepsItsPermissionsAndALinkToItStaysALink) {
    const fs::path target = dir / "real" / "openvrpaths.vrpath";
    writeText(target, "{\"runtime\":[\"/rt\"],\"version\":1}");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace);
    fs::create_symlink(target, registry());
    std::string error;
    ASSERT_TRUE(editExternalDrivers(registry(), folder, true, error)) << error;
    EXPECT_TRUE(fs::is_symlink(registry()));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(body()["external_drivers"], nlohmann::ordered_json::array({folder.string()}));
    // After the edit, real/ holds only the registry itself.
    for (const auto& entry : fs::directory_iterator(dir / "real"))
        EXPECT_EQ(entry.path().filename(), "openvrpaths.vrpath") << "a temporary file was left behind";
}

// A runtime folder with a vrpathreg that only notes how it was called.
class RegistryTool : public PathRegistryEdit {
protected:
    // Builds runtime/bin/linux64/vrpathreg as a shell script that appends its arguments to
    // dir/calls, with owner-only permissions. It also writes a registry whose runtime names this
    // folder and points the override at it.
    void SetUp() override {
        PathRegistryEdit::SetUp();
        runtime = dir / "runtime";
        tool = runtime / "bin" / "linux64" / "vrpathreg";
        writeText(tool, "#!/bin/sh\necho \"$@\" >> '" + (dir / "calls").string() + "'\n");
        fs::permissions(tool, fs::perms::owner_all, fs::perm_options::replace);
        writeText(registry(), "{\"runtime\":[\"" + runtime.string() + "\"],\"version\":1}");
        // DriverRegistration finds the registry through this variable.
        testing::setVariable("VR_PATHREG_OVERRIDE", registry().string());
    }
    void TearDown() override { testing::unsetVariable("VR_PATHREG_OVERRIDE"); }

    fs::path runtime;
    fs::path tool;
};

TEST_F(RegistryTool, IsRunOnlyWhereNobodyElseCouldHavePutItAndTheRegistryIsEditedWhenItDidNot) {
    const fs::path elsewhere = dir / "shared";
    struct Case {
        std::string name;
        std::function<void()> prepare;
        bool runs;
    } cases[] = {
        {"this user's own folder", [] {}, true},
        {"a folder others may write", [&] { fs::permissions(runtime / "bin", fs::perms::group_write, fs::perm_options::add); },
         false},
        {"the tool others may write", [&] { fs::permissions(tool, fs::perms::others_write, fs::perm_options::add); }, false},
        {"a link into a folder others may write",
         [&] {
             // The real script moves into a folder anyone may write, and a link at the tool's path
             // points to it.
             fs::create_directories(elsewhere);
             fs::rename(tool, elsewhere / "vrpathreg");
             fs::permissions(elsewhere, fs::perms::others_write, fs::perm_options::add);
             fs::create_symlink(elsewhere / "vrpathreg", tool);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // Cleared so that the exists check below reflects only this case.
        fs::remove(dir / "calls");
        // Built after the preparation, so it sees this case's permissions and links.
        const DriverRegistration registration(folder);
        std::string message;
        ASSERT_TRUE(registration.registerDriver(message)) << message;
        // The calls file exists only if the script ran.
        EXPECT_EQ(fs::exists(dir / "calls"), c.runs);
        if (c.runs) {
            // The script is called once, as adddriver followed by the folder.
            EXPECT_EQ(readFile(dir / "calls"), "adddriver " + folder.string() + "\n");
        }
        // The stand-in tool changes nothing, so the registry was edited in its place.
        std::string detail;
        EXPECT_EQ(registration.state(detail), DriverRegistration::State::Registered) << detail;
        ASSERT_TRUE(registration.unregisterDriver(message)) << message;
        EXPECT_EQ(registration.state(detail), DriverRegistration::State::NotRegistered);
        // Undo the preparation's permissions for the next case.
        std::error_code ec;
        // The error_code overloads keep the cleanup from throwing when there is nothing to undo.
        fs::permissions(runtime / "bin", fs::perms::group_write, fs::perm_options::remove, ec);
        // Only the link case leaves a link; the real script is moved back to the tool path.
        if (fs::is_symlink(tool)) {
            fs::remove(tool);
            fs::rename(elsewhere / "vrpathreg", tool);
        }
        fs::permissions(tool, fs::perms::others_write, fs::perm_options::remove, ec);
    }
}
#endif

}  // namespace
}  // namespace sorbel::app
