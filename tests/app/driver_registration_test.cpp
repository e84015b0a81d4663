// `sorbel --register-driver` and `--unregister-driver` on the built program, against vrsim's own
// path registry: a registered folder is what a vrsim started next loads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/version.h"
#include "fixtures/vrsim_process.h"
#include "support/built_path.h"
#include "support/environment.h"
#include "support/read_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace sorbel::app {
namespace {

namespace fs = std::filesystem;
using testing::ProgramRun;
using testing::TempDir;
using testing::VrsimOptions;
using testing::VrsimProcess;

#ifdef _WIN32
// The file name the built program gets in vrsim's apps, and under which the first test finds it in
// the driver folder.
constexpr const char* kProgramName = "sorbel.exe";
#else
constexpr const char* kProgramName = "sorbel";
#endif

// Exceptions are off (third argument false), so text that is not JSON gives a discarded value
// instead of throwing; callers check is_object() or compare dumps.
nlohmann::json readJson(const fs::path& file) {
    return nlohmann::json::parse(testing::readFile(file), nullptr, false);
}

// Parent folders are made first, so a registry can be written where no folder existed; dump(1,
// '\t') indents one tab per level.
void writeJson(const fs::path& file, const nlohmann::json& body) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << body.dump(1, '\t');
}

// Compares by file identity through fs::equivalent, so differently spelled paths to one folder all
// count; a duplicate registration would give 2. A registry without the key gives 0.
int entriesNaming(const nlohmann::json& registry, const fs::path& folder) {
    int count = 0;
    if (!registry.contains("external_drivers")) return 0;
    for (const auto& entry : registry["external_drivers"])
        if (fs::equivalent(fs::path(entry.get<std::string>()), folder)) ++count;
    return count;
}

class RegisterDriver : public ::testing::Test {
protected:
    // run() sets the override in this test process, so it is cleared here to keep it out of later
    // tests.
    void TearDown() override { testing::unsetVariable("VR_PATHREG_OVERRIDE"); }

    // The program against the registry `file`, as the user runs it.
    ProgramRun run(const fs::path& program, const std::vector<std::string>& args, const fs::path& file) {
        // Set just before each run, so the program started here reads exactly the registry file
        // the test passes.
        testing::setVariable("VR_PATHREG_OVERRIDE", file.string());
        // Output and errors are captured in the test folder and come back as the run's out and
        // err.
        return testing::runProgram(program, args, dir / "out.txt", dir / "err.txt");
    }

    TempDir dir;
};

// vrsim installs the built program as an app, so the program's own driver folder is
// runtime.driverFolder(). The test registers twice, starts a fresh vrsim from the registry alone,
// then unregisters.
TEST_F(RegisterDriver, PutsItsOwnDriverFolderIntoVrsimsRegistryWhichTheNextVrsimLoadsAndUnregisterTakesItOut) {
    VrsimOptions first;
    first.apps = {{kProgramName, testing::builtPath(SORBEL_PROGRAM)}};
    VrsimProcess runtime(first);
    // The copy inside the driver folder's apps is the one run, so the folder it registers is the
    // one it sits in.
    const fs::path program = runtime.driverFolder() / "apps" / kProgramName;
    // A key of the registry's own that this program knows nothing of stays.
    nlohmann::json registry = readJson(runtime.pathRegistryFile());
    ASSERT_TRUE(registry.is_object()) << "vrsim wrote no path registry";
    // jsonid is added and runtime is noted here, so the checks after registering show the edit
    // left both as they were.
    registry["jsonid"] = "vrpathreg";
    const nlohmann::json runtimeFolders = registry["runtime"];
    writeJson(runtime.pathRegistryFile(), registry);

    ProgramRun added = run(program, {"--register-driver"}, runtime.pathRegistryFile());
    ASSERT_EQ(added.status, 0) << added.out << added.err;
    EXPECT_NE(added.out.find("Registered the driver folder"), std::string::npos) << added.out;
    registry = readJson(runtime.pathRegistryFile());
    EXPECT_EQ(entriesNaming(registry, runtime.driverFolder()), 1) << registry.dump();
    EXPECT_EQ(registry["jsonid"], "vrpathreg");
    EXPECT_EQ(registry["runtime"], runtimeFolders);

    // Registering again must succeed with status 0, say so, and still leave exactly one entry.
    ProgramRun again = run(program, {"--register-driver"}, runtime.pathRegistryFile());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("already registered"), std::string::npos) << again.out;
    EXPECT_EQ(entriesNaming(readJson(runtime.pathRegistryFile()), runtime.driverFolder()), 1);

    // The next runtime reads the registry programs find, as it was left, and loads the folder
    // from it alone.
    VrsimOptions second;
    // Without the driver installed up front, the second vrsim can only load it through the
    // registry's external_drivers entry.
    second.withSorbelDriver = false;
    second.environment = {{"VR_PATHREG_OVERRIDE", runtime.pathRegistryFile().string()}};
    {
        VrsimProcess next(second);
        EXPECT_NE(next.log().find("Sorbel driver " + std::string(kVersion) + " initializing"), std::string::npos)
            << next.log();
        // A positive port shows the driver actually came up, not only that it logged.
        EXPECT_GT(next.driverPort(), 0) << next.log();
    }

    ProgramRun removed = run(program, {"--unregister-driver"}, runtime.pathRegistryFile());
    ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
    EXPECT_NE(removed.out.find("Unregistered the driver folder"), std::string::npos) << removed.out;
    registry = readJson(runtime.pathRegistryFile());
    EXPECT_EQ(entriesNaming(registry, runtime.driverFolder()), 0) << registry.dump();
    // Only the folder's entry goes; the runtime list is kept.
    EXPECT_FALSE(registry["runtime"].empty());
}

// One registry file is absent, and one names a runtime folder that was never made. Both options
// must exit 1, give the reason, and leave both files as they were.
TEST_F(RegisterDriver, WithoutAnInstalledRuntimeSaysSoAndChangesNothing) {
    const fs::path program = testing::builtPath(SORBEL_PROGRAM);
    const fs::path missingRuntime = dir / "no-runtime";
    writeJson(dir / "stale.vrpath", {{"version", 1}, {"runtime", {missingRuntime.string()}}, {"config", {""}}, {"log", {""}}});
    // Kept as a dump, so the final comparison is by content.
    const std::string stale = readJson(dir / "stale.vrpath").dump();
    struct Case {
        fs::path registry;
        std::string says;
    } cases[] = {
        {dir / "absent.vrpath", "there is no path registry at"},
        {dir / "stale.vrpath", "is not there"},
    };
    for (const auto& c : cases) {
        for (const char* option : {"--register-driver", "--unregister-driver"}) {
            SCOPED_TRACE(c.registry.string() + " " + option);
            ProgramRun result = run(program, {option}, c.registry);
            EXPECT_EQ(result.status, 1);
            EXPECT_NE(result.err.find("No VR runtime is installed"), std::string::npos) << result.err;
            EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        }
    }
    // Neither option may create the absent registry.
    EXPECT_FALSE(fs::exists(dir / "absent.vrpath"));
    EXPECT_EQ(readJson(dir / "stale.vrpath").dump(), stale);
}

TEST_F(RegisterDriver, AFolderThatIsNoDriverFolderIsRefused) {
    VrsimOptions options;
    options.withSorbelDriver = false;
    VrsimProcess runtime(options);
    const std::string before = readJson(runtime.pathRegistryFile()).dump();
    fs::create_directories(dir / "not-a-driver");
    // The folder is given after the option, instead of the program's own folder; it is empty and
    // has no manifest.
    ProgramRun result = run(testing::builtPath(SORBEL_PROGRAM), {"--register-driver", (dir / "not-a-driver").string()},
                            runtime.pathRegistryFile());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("is not a driver folder"), std::string::npos) << result.err;
    EXPECT_EQ(readJson(runtime.pathRegistryFile()).dump(), before);
}

}  // namespace
}  // namespace sorbel::app
