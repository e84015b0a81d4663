/*
 * Drives the OpenVR client library end to end against a fake runtime. Each test points the library
 * at the runtime in one of three ways: the fixture's path registry, a registry named by
 * VR_PATHREG_OVERRIDE, or three environment variables. It then calls the public VR_ entry points
 * and checks the init errors, the server's session count, events posted by ClientApiServer, and
 * dashboard keys recorded by FakeRuntime. Some calls go through raw interface table slots. Off
 * Windows, nm checks the libraries' exports, and standard error is captured to check the library's
 * log lines. Tests that set a variable unset it before they end.
 */
#include <openvr/openvr.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "openvr/client/ipc.h"
#include "openvr/client/path_registry.h"
#include "openvr/openvr_client_fixture.h"
#include "support/built_path.h"
#include "support/environment.h"
#include "support/private_runtime.h"
#include "support/read_file.h"
#include "support/temp_dir.h"
#include "vrsim/client_api_server.h"
#include "vrsim/client_api_service.h"
#include "vrsim/runtime_model.h"

namespace {

using sorbel::testing::builtPath;
using sorbel::testing::FakeRuntime;
using sorbel::testing::PrivateRuntime;
using sorbel::testing::setVariable;
using sorbel::testing::TempDir;
using sorbel::testing::unsetVariable;
using sorbel::vrsim::ClientApiServer;
namespace fs = std::filesystem;

// Where a runtime folder holds its client library.
#ifdef _WIN32
constexpr const char* kClientBin = "bin";
// Both paths are relative to a runtime folder. The tests copy a library to kClientLibrary when
// they build fake runtime folders, and kClientBin is the folder that holds it.
constexpr const char* kClientLibrary = "bin/vrclient_x64.dll";
#else
constexpr const char* kClientBin = "bin/linux64";
constexpr const char* kClientLibrary = "bin/linux64/vrclient.so";
#endif

// startServer is never called here, so the client finds no path registry. The install and headset
// queries return false and VR_Init fails with PathRegistryNotFound. A later interface lookup
// reports NotInitialized, not the init error, because no init succeeded.
TEST_F(OpenVRClientTest, WithoutARegistryNothingIsInstalledAndInitReportsIt) {
    EXPECT_FALSE(vr::VR_IsRuntimeInstalled());
    EXPECT_FALSE(vr::VR_IsHmdPresent());

    vr::EVRInitError error = vr::VRInitError_None;
    EXPECT_EQ(vr::VR_Init(&error, vr::VRApplication_Background), nullptr);
    EXPECT_EQ(error, vr::VRInitError_Init_PathRegistryNotFound);
    EXPECT_STREQ(vr::VR_GetVRInitErrorAsSymbol(error), "VRInitError_Init_PathRegistryNotFound");
    EXPECT_STRNE(vr::VR_GetVRInitErrorAsEnglishDescription(error), "");
    EXPECT_EQ(vr::VR_GetGenericInterface(vr::IVROverlay_Version, &error), nullptr);
    EXPECT_EQ(error, vr::VRInitError_Init_NotInitialized);
    EXPECT_FALSE(vr::VR_IsInterfaceVersionValid(vr::IVRSystem_Version));
    // Both outputs are preset to other values, so the checks show that a failed lookup writes 0
    // into required.
    char path[16] = "x";
    std::uint32_t required = 99;
    EXPECT_FALSE(vr::VR_GetRuntimePath(path, sizeof path, &required));
    EXPECT_EQ(required, 0u);
    vr::VR_Shutdown();  // unbalanced: harmless
}

// Each way of finding the runtime can fail; the client says which, as the runtime's own does.
TEST_F(OpenVRClientTest, FindingTheRuntimeReportsEachMissingPiece) {
    const fs::path runtimes = dir / "runtimes";
    // Builds a runtime folder from (relative path, source) pairs. An empty source writes a text
    // file, which exists but cannot load as a library. So {"bin/linux64/vrclient.so", {}} gives
    // the "badlib" case, and a readme creates the bin folder without a library.
    auto runtimeWith = [&](const std::string& name, const std::vector<std::pair<std::string, fs::path>>& files) {
        const fs::path folder = runtimes / name;
        fs::create_directories(folder);
        for (const auto& [relative, source] : files) {
            fs::create_directories((folder / relative).parent_path());
            if (source.empty())
                std::ofstream(folder / relative) << "not a library";
            else
                fs::copy_file(source, folder / relative);
        }
        return folder;
    };
    // `installed` is what VR_IsRuntimeInstalled should answer. It is true for every case whose
    // folder exists, even when loading later fails.
    struct Case {
        const char* what;
        fs::path runtime;
        vr::EVRInitError expected;
        bool installed;
    };
    // Each case adds one more piece than the one before, so each error marks the first missing
    // step. The API library loads but has no VRClientCoreFactory, which only the vrclient library
    // exports (see the export test below).
    const Case cases[] = {
        {"a runtime folder that is not there", runtimes / "missing", vr::VRInitError_Init_InstallationNotFound, false},
        {"no client library folder", runtimeWith("empty", {}), vr::VRInitError_Init_InstallationCorrupt, true},
        {"no client library", runtimeWith("nolib", {{std::string(kClientBin) + "/readme", {}}}),
         vr::VRInitError_Init_VRClientDLLNotFound, true},
        {"a client library that does not load", runtimeWith("badlib", {{kClientLibrary, {}}}),
         vr::VRInitError_Init_VRClientDLLNotFound, true},
        {"a client library without the factory",
         runtimeWith("nofactory", {{kClientLibrary, builtPath(SORBEL_OPENVR_API_LIBRARY)}}),
         vr::VRInitError_Init_FactoryNotFound, true},
        {"a factory without IVRClientCore_003",
         runtimeWith("nocore", {{kClientLibrary, builtPath(SORBEL_NULL_CLIENT_CORE_LIBRARY)}}),
         vr::VRInitError_Init_InterfaceNotFound, true},
    };
    // The server runs throughout, so a failure cannot come from a missing server, and the zero
    // session count checked after the loop means something.
    ASSERT_TRUE(startServer());
    const fs::path registry = dir / "registry.vrpath";
    // The override makes the client read this file in place of the fixture's registry.
    setVariable("VR_PATHREG_OVERRIDE", registry.string());
    for (const auto& c : cases) {
        // Each case truncates and rewrites the registry, so nothing from the previous case
        // remains. The file holds version, runtime, config and log, each path in a one-element
        // array.
        std::ofstream(registry, std::ios::trunc) << nlohmann::json{{"version", 1},
                                                                   {"runtime", {c.runtime.string()}},
                                                                   {"config", {dir.path().string()}},
                                                                   {"log", {dir.path().string()}}}
                                                        .dump();
        vr::EVRInitError error = vr::VRInitError_None;
        EXPECT_EQ(vr::VR_Init(&error, vr::VRApplication_Background), nullptr) << c.what;
        EXPECT_EQ(error, c.expected) << c.what;
        EXPECT_EQ(vr::VR_IsRuntimeInstalled(), c.installed) << c.what;
        EXPECT_FALSE(vr::VR_IsHmdPresent()) << c.what;
        EXPECT_EQ(vr::VR_GetGenericInterface(vr::IVRSystem_Version, &error), nullptr) << c.what;
        EXPECT_EQ(error, vr::VRInitError_Init_NotInitialized) << c.what;
    }
    // Not one of the refused inits opened a session on the server.
    EXPECT_EQ(server->sessionCount(), 0u);

    // The override names the real runtime folder: the same session as through the user's registry.
    std::ofstream(registry, std::ios::trunc) << nlohmann::json{{"runtime", {PrivateRuntime::runtimeFolder().string()}}}.dump();
    vr::EVRInitError error = vr::VRInitError_Unknown;
    // The registry just written holds only the runtime key, without version, config or log, and
    // init still succeeds against the real runtime.
    ASSERT_NE(vr::VR_Init(&error, vr::VRApplication_Background), nullptr);
    EXPECT_EQ(error, vr::VRInitError_None);
    EXPECT_EQ(server->sessionCount(), 1u);
    vr::VR_Shutdown();
    // Unset so that later tests read the fixture's own registry again.
    unsetVariable("VR_PATHREG_OVERRIDE");
}

TEST_F(OpenVRClientTest, RuntimeVariablesStandInForTheRegistry) {
    ASSERT_TRUE(startServer());
    // With the registry file gone, only the variables set below can lead the client to the
    // runtime.
    fs::remove(fixture.registryFile());
    EXPECT_FALSE(vr::VR_IsRuntimeInstalled());
    // All three are needed to do without a registry.
    setVariable("VR_OVERRIDE", PrivateRuntime::runtimeFolder().string());
    setVariable("VR_CONFIG_PATH", dir.path().string());
    // VR_OVERRIDE and VR_CONFIG_PATH alone are not enough. Only the third variable turns the
    // answer to true.
    EXPECT_FALSE(vr::VR_IsRuntimeInstalled());
    setVariable("VR_LOG_PATH", dir.path().string());
    EXPECT_TRUE(vr::VR_IsRuntimeInstalled());
    EXPECT_TRUE(vr::VR_IsHmdPresent());

    std::uint32_t required = 0;
    // A null buffer of size 0 fails but reports the length needed, terminator included. A
    // 20-character folder path gives required == 21.
    EXPECT_FALSE(vr::VR_GetRuntimePath(nullptr, 0, &required));
    const std::string expected = PrivateRuntime::runtimeFolder().string();
    EXPECT_EQ(required, expected.size() + 1);
    std::vector<char> path(required);
    // A buffer of exactly the reported size is enough.
    EXPECT_TRUE(vr::VR_GetRuntimePath(path.data(), required, &required));
    EXPECT_EQ(std::string(path.data()), expected);

    vr::EVRInitError error = vr::VRInitError_Unknown;
    ASSERT_NE(vr::VR_Init(&error, vr::VRApplication_Background), nullptr);
    vr::VR_Shutdown();
    // Unset so that later tests find the runtime through the registry again.
    for (const char* name : {"VR_OVERRIDE", "VR_CONFIG_PATH", "VR_LOG_PATH"}) unsetVariable(name);
}

TEST_F(OpenVRClientTest, SessionCarriesEventsDashboardAndHeadset) {
    ASSERT_TRUE(startServer());
    // The headset answer follows runtime.hmd on every call, both before a session here and during
    // one below. It is not fixed at first use.
    EXPECT_TRUE(vr::VR_IsHmdPresent());  // without a session
    runtime.hmd = false;
    EXPECT_FALSE(vr::VR_IsHmdPresent());

    vr::EVRInitError error = vr::VRInitError_Unknown;
    vr::IVRSystem* system = vr::VR_Init(&error, vr::VRApplication_Background);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(error, vr::VRInitError_None);
    auto* overlay = static_cast<vr::IVROverlay*>(vr::VR_GetGenericInterface(vr::IVROverlay_Version, &error));
    ASSERT_NE(overlay, nullptr);
    // An interface version name the client does not know gives null and InterfaceNotFound, even
    // within a working session.
    EXPECT_EQ(vr::VR_GetGenericInterface("IVRSomething_001", &error), nullptr);
    EXPECT_EQ(error, vr::VRInitError_Init_InterfaceNotFound);
    EXPECT_EQ(server->sessionCount(), 1u);

    vr::VREvent_t event{};
    // The queue starts empty. Each event posted below comes back in posting order with the device
    // index given to postEvent.
    EXPECT_FALSE(system->PollNextEvent(&event, sizeof event));
    for (unsigned type : {200u, 201u, 502u, 503u, 700u}) server->postEvent(type, 3);
    for (unsigned type : {200u, 201u, 502u, 503u, 700u}) {
        ASSERT_TRUE(system->PollNextEvent(&event, sizeof event));
        EXPECT_EQ(event.eventType, type);
        EXPECT_EQ(event.trackedDeviceIndex, 3u);
        EXPECT_GE(event.eventAgeSeconds, 0.0f);
    }
    EXPECT_FALSE(system->PollNextEvent(&event, sizeof event));
    EXPECT_FALSE(system->PollNextEvent(&event, 12));  // wrong record size

    // runtime.hmd is still false from above, so the answer stays false during the session until
    // the flag is set back to true.
    EXPECT_FALSE(vr::VR_IsHmdPresent());
    runtime.hmd = true;
    EXPECT_TRUE(vr::VR_IsHmdPresent());
    EXPECT_FALSE(overlay->IsDashboardVisible());
    overlay->ShowDashboard("");
    overlay->ShowDashboard("settings\nBYE");  // cannot smuggle a second command
    overlay->ShowDashboard(nullptr);
    EXPECT_TRUE(overlay->IsDashboardVisible());
    // An empty key and a null pointer both record as "". The key with a newline records only the
    // text before it, so three calls give three keys.
    EXPECT_EQ(runtime.shownKeys(), (std::vector<std::string>{"", "settings", ""}));
    EXPECT_EQ(server->sessionCount(), 1u);

    // The token is saved before shutdown so that the comparison below can show it grew.
    const std::uint32_t token = vr::VR_GetInitToken();
    vr::VR_Shutdown();
    EXPECT_EQ(server->sessionCount(), 0u);
    // The runtime's library is released: its interfaces are to be fetched again after a new init.
    EXPECT_GT(vr::VR_GetInitToken(), token);
    EXPECT_EQ(vr::VR_GetGenericInterface(vr::IVROverlay_Version, &error), nullptr);
    EXPECT_EQ(error, vr::VRInitError_Init_NotInitialized);
}

// Called as the runtime's table is laid out: a slot number and the runtime's signature.
TEST_F(OpenVRClientTest, RawTableSlotsReachTheNamedMethods) {
    ASSERT_TRUE(startServer());
    vr::EVRInitError error;
    vr::IVRSystem* system = vr::VR_Init(&error, vr::VRApplication_Background);
    ASSERT_NE(system, nullptr);
    auto* overlay = static_cast<vr::IVROverlay*>(vr::VR_GetGenericInterface(vr::IVROverlay_Version, &error));
    ASSERT_NE(overlay, nullptr);
    // Reads the object's first word as a table of function pointers and returns entry `index`. The
    // calls below pass the object as the first argument, as a member call does.
    auto slot = [](void* object, int index) { return (*reinterpret_cast<void***>(object))[index]; };

    using PollNextEvent = bool (*)(void*, vr::VREvent_t*, std::uint32_t);
    server->postEvent(vr::VREvent_DashboardActivated, 5);
    vr::VREvent_t event{};
    // The runtime's record size: 4-byte packed on Linux, 8-byte on Windows.
#ifdef _WIN32
    constexpr std::uint32_t kEventSize = 64;
#else
    constexpr std::uint32_t kEventSize = 60;
#endif
    // The test expects PollNextEvent at index 29 in IVRSystem's table. It is called with the
    // runtime's record size, not sizeof(VREvent_t).
    ASSERT_TRUE(reinterpret_cast<PollNextEvent>(slot(system, 29))(system, &event, kEventSize));
    EXPECT_EQ(event.eventType, static_cast<std::uint32_t>(vr::VREvent_DashboardActivated));
    EXPECT_EQ(event.trackedDeviceIndex, 5u);

    using IsDashboardVisible = bool (*)(void*);
    using ShowDashboard = void (*)(void*, const char*);
    // Index 68 of IVROverlay's table is taken as IsDashboardVisible and index 72 as ShowDashboard.
    // The key passed through the raw slot must reach FakeRuntime unchanged.
    EXPECT_FALSE(reinterpret_cast<IsDashboardVisible>(slot(overlay, 68))(overlay));
    reinterpret_cast<ShowDashboard>(slot(overlay, 72))(overlay, "system.desktop.1");
    EXPECT_EQ(runtime.shownKeys(), std::vector<std::string>{"system.desktop.1"});
    EXPECT_TRUE(reinterpret_cast<IsDashboardVisible>(slot(overlay, 68))(overlay));
    vr::VR_Shutdown();
}

#ifndef _WIN32
// The defined dynamic symbols of a library, by name. (The Windows DLLs' export tables are checked
// on the build host: openvr_api_dll_exports_test, vrclient_dll_exports_test.)
std::vector<std::string> definedExports(const std::string& library) {
    // Runs nm on the library and keeps the first word of each output line, which is the symbol
    // name. If popen fails or nm exits nonzero, a marker entry is added, so the comparison fails
    // and shows why. The names are sorted to match the sorted expected list.
    std::vector<std::string> names;
    const std::string command = "nm -D --defined-only --format=posix '" + library + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {"<nm did not run>"};
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string entry(line);
        names.push_back(entry.substr(0, entry.find(' ')));
    }
    if (::pclose(pipe) != 0) names.push_back("<nm failed>");
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OpenVRClientLibraryTest, ExportsExactlyTheClientFunctions) {
    // The check is for equality, so an extra exported symbol fails the test just as a missing one
    // does.
    std::vector<std::string> expected = {"VR_GetGenericInterface",  "VR_GetInitToken",
                                         "VR_GetRuntimePath",       "VR_GetVRInitErrorAsEnglishDescription",
                                         "VR_GetVRInitErrorAsSymbol", "VR_InitInternal2",
                                         "VR_IsHmdPresent",         "VR_IsInterfaceVersionValid",
                                         "VR_IsRuntimeInstalled",   "VR_ShutdownInternal"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(definedExports(SORBEL_OPENVR_API_LIBRARY), expected);
    // The vrclient library exports only its factory. Everything else is reached through the
    // interfaces that factory hands out.
    EXPECT_EQ(definedExports(SORBEL_VRCLIENT_LIBRARY), std::vector<std::string>{"VRClientCoreFactory"});
}
#endif

TEST_F(OpenVRClientTest, InitIsCountedSoOneShutdownLeavesTheOtherUserConnected) {
    ASSERT_TRUE(startServer());
    vr::EVRInitError error;
    vr::IVRSystem* first = vr::VR_Init(&error, vr::VRApplication_Background);
    vr::IVRSystem* second = vr::VR_Init(&error, vr::VRApplication_Background);
    ASSERT_NE(first, nullptr);
    // The second init returns the same IVRSystem and opens no second session.
    EXPECT_EQ(first, second);
    EXPECT_EQ(server->sessionCount(), 1u);

    // The first shutdown only lowers the count. The session stays open and still receives event
    // 502.
    vr::VR_Shutdown();
    server->postEvent(502);
    vr::VREvent_t event{};
    ASSERT_TRUE(second->PollNextEvent(&event, sizeof event));
    EXPECT_EQ(event.eventType, 502u);
    EXPECT_EQ(server->sessionCount(), 1u);

    // The second shutdown balances the second init and closes the session.
    vr::VR_Shutdown();
    EXPECT_EQ(server->sessionCount(), 0u);
}

TEST_F(OpenVRClientTest, LostRuntimeAnswersNothingAndTheSessionReturnsWithIt) {
    ASSERT_TRUE(startServer());
    vr::EVRInitError error;
    vr::IVRSystem* system = vr::VR_Init(&error, vr::VRApplication_Background);
    ASSERT_NE(system, nullptr);
    auto* overlay = static_cast<vr::IVROverlay*>(vr::VR_GetGenericInterface(vr::IVROverlay_Version, &error));
    // Set before the server goes away. After the restart, a true answer from IsDashboardVisible
    // shows that the query reached the new server.
    runtime.visible = true;

    // Destroying the server drops the connection, and every query then answers false.
    server.reset();
    vr::VREvent_t event{};
    EXPECT_FALSE(system->PollNextEvent(&event, sizeof event));
    EXPECT_FALSE(overlay->IsDashboardVisible());
    EXPECT_FALSE(vr::VR_IsHmdPresent());

    // The existing session reconnects to the new server without another VR_Init, so the server
    // again counts one session.
    ASSERT_TRUE(startServer());
    EXPECT_TRUE(vr::VR_IsHmdPresent());
    EXPECT_TRUE(overlay->IsDashboardVisible());
    EXPECT_EQ(server->sessionCount(), 1u);
    vr::VR_Shutdown();
}

TEST_F(OpenVRClientTest, QuitWaitsForSessionsToTakeIt) {
    ASSERT_TRUE(startServer());
    server->postQuit();
    // With no session connected, the quit counts as taken at once.
    EXPECT_TRUE(server->waitForQuitTaken(std::chrono::milliseconds(0)));  // nobody connected

    vr::EVRInitError error;
    vr::IVRSystem* system = vr::VR_Init(&error, vr::VRApplication_Background);
    ASSERT_NE(system, nullptr);
    server->postQuit();
    // A session exists but nothing polls, so the quit is not taken within 20 ms.
    EXPECT_FALSE(server->waitForQuitTaken(std::chrono::milliseconds(20)));  // nobody polls

    std::atomic<int> quits{0};
    std::atomic<bool> done{false};
    // Drains events in a loop until `done` is set and counts each VREvent_Quit it sees.
    std::thread poller([&] {
        vr::VREvent_t event{};
        while (!done) {
            while (system->PollNextEvent(&event, sizeof event))
                if (event.eventType == vr::VREvent_Quit) ++quits;
            std::this_thread::yield();
        }
    });
    server->postQuit();
    EXPECT_TRUE(server->waitForQuitTaken(std::chrono::seconds(10)));
    done = true;
    poller.join();
    // Two quits arrive: the one posted before polling began and the one just posted. The first
    // quit, posted with no session connected, is never delivered.
    EXPECT_EQ(quits, 2);
    vr::VR_Shutdown();
}

}  // namespace

#ifndef _WIN32
namespace {

// What this process writes to standard error meanwhile: the client library's log lines.
class StderrCapture {
public:
    // Flushes before the switch so earlier buffered output goes to the real stderr. The
    // constructor saves descriptor 2, opens the file with owner-only mode, and puts it on
    // descriptor 2. The extra descriptor is then closed, leaving only fd 2 open on the file.
    explicit StderrCapture(const fs::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    // Restores stderr before reading, so every captured line is flushed to the file and anything
    // printed afterwards goes to the real stderr.
    std::string text() {
        restore();
        return sorbel::testing::readFile(file_);
    }

private:
    void restore() {
        // `saved_` is -1 once restored, so the destructor does nothing after text() has run.
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    fs::path file_;
    int saved_ = -1;
};

}  // namespace

// Code the client library loads runs inside every VR program: it comes only from an absolute
// runtime path whose files nobody else may replace, and the registry is read only as far as a
// registry goes.
TEST_F(OpenVRClientTest, RuntimesAndRegistriesThatCannotBeTrustedAreRefusedWithTheRuntimesErrors) {
    ASSERT_TRUE(startServer());
    const fs::path work = dir / "work";
    fs::create_directories(work);
    // Makes a fresh runtime folder holding a copy of the real client library, ready for one
    // permission to be changed.
    auto runtimeCopy = [&](const std::string& name) {
        const fs::path folder = work / name;
        fs::create_directories(folder / kClientBin);
        fs::copy_file(PrivateRuntime::runtimeFolder() / kClientLibrary, folder / kClientLibrary);
        return folder;
    };
    // Every case writes to the same registry file, which is truncated each time and names the
    // given runtime with config and log under `work`.
    auto registryNaming = [&](const std::string& runtime) {
        const fs::path file = work / "named.vrpath";
        std::ofstream(file, std::ios::trunc)
            << nlohmann::json{{"runtime", {runtime}}, {"config", {work.string()}}, {"log", {work.string()}}}.dump();
        return file;
    };
    const fs::path fifo = work / "fifo.vrpath";
    // A FIFO, like /dev/zero below, exists but is not a regular file, and the client must refuse
    // it as a registry.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path large = work / "large.vrpath";
    {
        std::ofstream out(large);
        // Otherwise valid JSON that names the real runtime, padded with 2 MiB so that only its
        // size exceeds the 1048576-byte limit.
        out << "{\"runtime\": [\"" << PrivateRuntime::runtimeFolder().string() << "\"], \"padding\": \""
            << std::string(2 * 1024 * 1024, 'x') << "\"}";
    }
    const fs::path broken = work / "broken.vrpath";
    // The array and object are left unclosed, so the JSON is cut short while naming the real
    // runtime.
    std::ofstream(broken) << "{\"runtime\": [\"" << PrivateRuntime::runtimeFolder().string() << "\"";

    struct Case {
        const char* what;
        std::function<fs::path()> registry;  // set up the case, give the registry
        vr::EVRInitError expected;
        const char* logged;
    };
    // The relative case makes a real "relative" folder in the current folder. The refusal is then
    // for the path being relative, not for the folder being absent.
    const Case cases[] = {
        {"a relative runtime path, with a runtime of that name in the current folder",
         [&] {
             runtimeCopy("relative");
             return registryNaming("relative");
         },
         vr::VRInitError_Init_InstallationNotFound, "is not absolute"},
        {"a runtime folder anyone may write",
         [&] {
             const fs::path folder = runtimeCopy("open");
             // fs::perms::all sets mode 0777 on the runtime folder itself, which the log reports.
             fs::permissions(folder, fs::perms::all);
             return registryNaming(folder.string());
         },
         vr::VRInitError_Init_VRClientDLLNotFound, "may be written by others (mode 0777)"},
        {"a client library folder its group may write",
         [&] {
             const fs::path folder = runtimeCopy("group");
             fs::permissions(folder / kClientBin, fs::perms::group_write, fs::perm_options::add);
             return registryNaming(folder.string());
         },
         vr::VRInitError_Init_VRClientDLLNotFound, "may be written by others (mode 0775)"},
        {"a client library anyone may write",
         [&] {
             const fs::path folder = runtimeCopy("writable");
             // Here others_write is added to the library file itself, not to a folder. The
             // expected log text leaves out the mode.
             fs::permissions(folder / kClientLibrary, fs::perms::others_write, fs::perm_options::add);
             return registryNaming(folder.string());
         },
         vr::VRInitError_Init_VRClientDLLNotFound, "may be written by others"},
        {"a FIFO as the registry", [&] { return fifo; }, vr::VRInitError_Init_PathRegistryNotFound,
         "is not a regular file"},
        {"/dev/zero as the registry", [&] { return fs::path("/dev/zero"); }, vr::VRInitError_Init_PathRegistryNotFound,
         "is not a regular file"},
        {"a registry larger than a registry goes", [&] { return large; }, vr::VRInitError_Init_PathRegistryNotFound,
         "is larger than 1048576 bytes"},
        {"a registry that is not JSON", [&] { return broken; }, vr::VRInitError_Init_PathRegistryNotFound,
         "is not valid JSON"},
        {"no registry", [&] { return work / "missing.vrpath"; }, vr::VRInitError_Init_PathRegistryNotFound,
         "no path registry at"},
    };
    // The current folder moves to `work` so that the relative runtime name resolves to the copy
    // made there. It is restored after the loop.
    const fs::path previous = fs::current_path();
    fs::current_path(work);
    for (const auto& c : cases) {
        // Calling `registry` runs the case's setup and gives the file that the override then
        // names.
        setVariable("VR_PATHREG_OVERRIDE", c.registry().string());
        // A new capture per case truncates the file, so each log holds only that case's lines.
        StderrCapture capture(dir / "stderr.txt");
        vr::EVRInitError error = vr::VRInitError_None;
        EXPECT_EQ(vr::VR_Init(&error, vr::VRApplication_Background), nullptr) << c.what;
        EXPECT_EQ(error, c.expected) << c.what;
        EXPECT_FALSE(vr::VR_IsHmdPresent()) << c.what;
        // Capturing stops before the assertions, so their failure messages reach the real stderr.
        const std::string log = capture.text();
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << ": " << log;
        // Said once, not at every retry.
        EXPECT_EQ(log.find(c.logged), log.rfind(c.logged)) << c.what << ": " << log;
        EXPECT_EQ(server->sessionCount(), 0u) << c.what;
        vr::VR_Shutdown();
    }
    fs::current_path(previous);
    unsetVariable("VR_PATHREG_OVERRIDE");
}

TEST_F(OpenVRClientTest, TheRegistryIsReadAgainOnlyWhenItsFileChanged) {
    ASSERT_TRUE(fixture.install());
    // pathRegistryReads counts actual file reads. A hundred lookups of an unchanged file read it
    // once.
    const std::uint64_t before = sorbel::vrclient::pathRegistryReads();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(sorbel::vrclient::currentPathRegistry());
    EXPECT_EQ(sorbel::vrclient::pathRegistryReads() - before, 1u);
    // Changes the log path and writes the registry back. The next lookup sees the change after one
    // more read, two reads in all since `before`.
    sorbel::vrclient::PathRegistry registry = *sorbel::vrclient::currentPathRegistry();
    registry.log = {"/elsewhere"};
    std::string error;
    ASSERT_TRUE(sorbel::vrclient::writePathRegistry(fixture.registryFile(), registry, error)) << error;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(sorbel::vrclient::currentPathRegistry()->log.at(0), "/elsewhere");
    EXPECT_EQ(sorbel::vrclient::pathRegistryReads() - before, 2u);
}
#endif
