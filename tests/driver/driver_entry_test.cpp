/*
 * Loads the built driver library with dlopen and checks its HmdDriverFactory entry point,
 * including which interface names it accepts and that dlclose really unloads it. It also tests
 * pieces linked straight in: the driver log, the driver context, the DeviceProvider's Init,
 * Cleanup and standby calls with its HTTP server, and the two argument splitters. TestHost stands
 * in for the runtime, recording log lines and settings. testDriverPortBase gives each test a
 * private port range. vr::driver_context::clear resets the global context a failed or repeated
 * Init leaves behind, so the next case starts empty.
 */
#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/version.h"
#include "driver/command_line.h"
#include "driver/device_provider.h"
#include "driver/driver_log.h"
#include "fixtures/test_host.h"
#include "support/ports.h"

namespace sorbel::driver {
namespace {

using ::sorbel::testing::TestHost;
using ::sorbel::testing::HostScope;
using ::sorbel::testing::testDriverPortBase;
using ::testing::ElementsAre;

// The port of the "HTTP server started on port" line; -1 when none.
int startedPort(const std::vector<std::string>& lines) {
    const std::string started = "HTTP server started on port ";
    // Searches from the end so that after a repeated Init the latest start line wins; rfind with
    // position 0 is a prefix test.
    auto last = std::find_if(lines.rbegin(), lines.rend(), [&](const std::string& l) { return l.rfind(started, 0) == 0; });
    // atoi reads the digits after the prefix, so "HTTP server started on port 27016" gives 27016.
    return last == lines.rend() ? -1 : std::atoi(last->c_str() + started.size());
}

// Owns one dlopen handle and closes it on destruction; a failed dlopen leaves the handle null and
// factory() then returns null.
class LoadedDriver {
public:
    // RTLD_NOW resolves every symbol at load, so an unresolved symbol fails here rather than on
    // first call.
    LoadedDriver() : handle_(dlopen(SORBEL_DRIVER_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
    ~LoadedDriver() {
        if (handle_) dlclose(handle_);
    }
    vr::HmdDriverFactoryFn factory() const {
        return handle_ ? reinterpret_cast<vr::HmdDriverFactoryFn>(dlsym(handle_, "HmdDriverFactory")) : nullptr;
    }

private:
    void* handle_;
};

TEST(HmdDriverFactory, OffersOnlyTheProviderInterface) {
    LoadedDriver library;
    auto factory = library.factory();
    ASSERT_NE(factory, nullptr) << dlerror();

    // Seeded with a sentinel so the test can show that a successful lookup leaves the error code
    // untouched.
    int code = 12345;
    void* provider = factory("IServerTrackedDeviceProvider_004", &code);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(code, 12345);
    auto versions = static_cast<vr::IServerTrackedDeviceProvider*>(provider)->GetInterfaceVersions();
    // The SDK's whole list, as the runtime reads it from the loaded library.
    const char* const expected[] = {"IVRSettings_003", "ITrackedDeviceServerDriver_005", "IVRDisplayComponent_003",
                                    "IVRDriverDirectModeComponent_009", "IVRCameraComponent_003",
                                    "IServerTrackedDeviceProvider_004", "IVRWatchdogProvider_001",
                                    "IVRVirtualDisplay_002", "IVRDriverManager_001", "IVRResources_001",
                                    "IVRCompositorPluginProvider_001", "IVRIPCResourceManagerClient_001"};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_STREQ(versions[i], expected[i]);
    }
    EXPECT_EQ(versions[std::size(expected)], nullptr);

    // A different interface, an older version, a longer name sharing the prefix (so matching is
    // exact) and the empty name are each refused.
    for (const char* name : {"IVRWatchdogProvider_001", "IServerTrackedDeviceProvider_003",
                             "IServerTrackedDeviceProvider_0040", ""}) {
        SCOPED_TRACE(name);
        code = 0;
        EXPECT_EQ(factory(name, &code), nullptr);
        EXPECT_EQ(code, 105);
    }
    // A null code pointer or a null name must still give null without writing or crashing.
    EXPECT_EQ(factory("IVRWatchdogProvider_001", nullptr), nullptr);
    EXPECT_EQ(factory(nullptr, &code), nullptr);
}

TEST(HmdDriverFactory, LibraryIsUnloadedByDlcloseAfterServing) {
    testDriverPortBase();
    {
        LoadedDriver library;
        auto factory = library.factory();
        ASSERT_NE(factory, nullptr) << dlerror();
        // A null code pointer is passed, which the factory accepts.
        auto* provider = static_cast<vr::IServerTrackedDeviceProvider*>(factory("IServerTrackedDeviceProvider_004", nullptr));
        TestHost host;
        host.setSetting("driver_sorbel", "autoLaunchApp", false);
        ASSERT_EQ(provider->Init(&host), vr::VRInitError_None);
        const int port = startedPort(host.takeLines());
        // A raw request shows the server answered before Cleanup, so the unload check below
        // follows a library that really served.
        EXPECT_THAT(sorbel::testing::rawExchange(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                           std::to_string(port) + "\r\n\r\n"),
                    ::testing::StartsWith("HTTP/1.1 200"));
        ::testing::internal::CaptureStderr();
        provider->Cleanup();
        ::testing::internal::GetCapturedStderr();
    }
    // RTLD_NOLOAD returns a handle only if the library is still resident and never loads it, so
    // null here means dlclose unloaded it.
    void* still = dlopen(SORBEL_DRIVER_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "dlclose left the driver library loaded";
    // A handle from RTLD_NOLOAD adds a reference, so it is released.
    if (still != nullptr) dlclose(still);
}

TEST(DriverLog, HostLogGetsTheLineCutTo1023Characters) {
    TestHost host;
    HostScope scope(host);
    // 3000 characters go in and 1023 come out, with no newline added to the cut line.
    std::string longText(3000, 'x');
    driverLog("%s|%d\n", "short", 42);
    driverLog("%s", longText.c_str());
    auto lines = host.takeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "short|42\n");
    EXPECT_EQ(lines[1], std::string(1023, 'x'));
}

TEST(DriverLog, WithoutAHostLogItWritesToStandardError) {
    ::testing::internal::CaptureStderr();
    driverLog("no host %d\n", 1);
    // Without a host log the line goes to standard error, prefixed with "[Sorbel Driver] ".
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Sorbel Driver] no host 1\n");
}

TEST(DeviceProvider, ContextWithoutLogInterfaceFailsWith105AndLogsNothing) {
    TestHost host;
    // Without a log interface Init fails, and the later Cleanup and RunFrame write nothing
    // anywhere and leave VRDriverLog null.
    host.missing = {vr::IVRDriverLog_Version};
    DeviceProvider provider;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(provider.Init(&host), vr::VRInitError_Init_InterfaceNotFound);
    provider.Cleanup();
    provider.RunFrame();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(host.takeLines().empty());
    EXPECT_EQ(vr::VRDriverLog(), nullptr);
}

TEST(DriverContext, EveryInterfaceButPropertiesIsRequiredAndMissingOneIs105) {
    struct Case {
        const char* missing;
        vr::EVRInitError expected;
    };
    // Each required interface's absence gives InterfaceNotFound; only the properties interface may
    // be missing and init still succeeds.
    const Case cases[] = {
        {vr::IVRServerDriverHost_Version, vr::VRInitError_Init_InterfaceNotFound},
        {vr::IVRSettings_Version, vr::VRInitError_Init_InterfaceNotFound},
        {vr::IVRDriverLog_Version, vr::VRInitError_Init_InterfaceNotFound},
        {vr::IVRDriverManager_Version, vr::VRInitError_Init_InterfaceNotFound},
        {vr::IVRResources_Version, vr::VRInitError_Init_InterfaceNotFound},
        {vr::IVRProperties_Version, vr::VRInitError_None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        TestHost host;
        host.missing = {c.missing};
        // The host would answer a miss with Unknown, so the expected value proves the driver
        // reports its own code.
        host.missingError = vr::VRInitError_Unknown;  // the host's own code does not leak through
        EXPECT_EQ(vr::driver_context::init(&host), c.expected);
        // The settings accessor is set only when init succeeds.
        EXPECT_EQ(vr::VRSettings() != nullptr, c.expected == vr::VRInitError_None);
        vr::driver_context::clear();
    }
}

TEST(DeviceProvider, RefusedDeviceFailsInitWith200AndCleanupDoesNothing) {
    TestHost host;
    // The host refuses the device, so Init logs three lines and fails with Driver_Failed.
    host.acceptDevices = false;
    DeviceProvider provider;
    EXPECT_EQ(provider.Init(&host), vr::VRInitError_Driver_Failed);
    EXPECT_THAT(host.takeLines(),
                ElementsAre("Sorbel driver " + std::string(kVersion) + " initializing...\n",
                            "VirtualController created with serial: SORBEL_CONTROLLER_001\n",
                            "Failed to add virtual controller to SteamVR\n"));
    // After a failed Init, Cleanup and RunFrame log nothing, while the standby calls still log
    // their own lines.
    provider.Cleanup();
    provider.RunFrame();
    EXPECT_TRUE(host.takeLines().empty());
    EXPECT_FALSE(provider.ShouldBlockStandbyMode());
    provider.EnterStandby();
    provider.LeaveStandby();
    EXPECT_THAT(host.takeLines(),
                ElementsAre("Sorbel driver entering standby\n", "Sorbel driver leaving standby\n"));
    // The failed Init left the context set, so it is cleared for later tests.
    vr::driver_context::clear();
}

TEST(DeviceProvider, RepeatedInitThenCleanupServesAndStopsInOrder) {
    const int base = testDriverPortBase();
    TestHost host;
    host.setSetting("driver_sorbel", "autoLaunchApp", false);
    DeviceProvider provider;
    ASSERT_EQ(provider.Init(&host), vr::VRInitError_None);
    ASSERT_EQ(provider.Init(&host), vr::VRInitError_None);  // replaces server and controller
    auto lines = host.takeLines();
    const int port = startedPort(lines);
    ASSERT_GE(port, base);
    // The server may take any port from the base up to ten above it.
    ASSERT_LE(port, base + 10);
    EXPECT_THAT(lines, ::testing::Contains("Auto-launch is disabled in settings\n"));
    EXPECT_EQ(lines.back(), "Sorbel driver initialized successfully\n");
    EXPECT_TRUE(sorbel::testing::portAccepts(port));

    ::testing::internal::CaptureStderr();
    provider.Cleanup();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Sorbel Driver] Sorbel driver cleanup complete\n");
    // Cleanup logs in this order: the server thread exits and the server stops before the
    // controller is destroyed.
    EXPECT_THAT(host.takeLines(),
                ElementsAre("Sorbel driver cleaning up...\n", "Stopping HttpServer...\n", "HttpServer thread exiting\n",
                            "HttpServer stopped\n", "VirtualController destroyed\n"));
    EXPECT_FALSE(sorbel::testing::portAccepts(port));
    // A second Cleanup, and a RunFrame after it, do nothing and log nothing.
    provider.Cleanup();
    provider.RunFrame();
    EXPECT_TRUE(host.takeLines().empty());
}

TEST(DeviceProvider, CleanupEndsOpenConnectionsInsteadOfWaitingForThem) {
    testDriverPortBase();
    TestHost host;
    host.setSetting("driver_sorbel", "autoLaunchApp", false);
    DeviceProvider provider;
    ASSERT_EQ(provider.Init(&host), vr::VRInitError_None);
    const int port = startedPort(host.takeLines());
    sorbel::testing::RawConnection idle(port);
    sorbel::testing::RawConnection halfSent(port);
    // The request stops mid-header, so a worker holding it would wait for the rest.
    ASSERT_TRUE(halfSent.send("POST /press HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nContent-Le"));
    // Connections are taken in order: once a later request is answered, workers hold both.
    const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    // This request is answered only after the idle and half-sent connections have been taken by
    // workers, so both are held when Cleanup runs.
    ASSERT_THAT(sorbel::testing::rawExchange(port, health), ::testing::StartsWith("HTTP/1.1 200"));
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    provider.Cleanup();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ::testing::internal::GetCapturedStderr();
    std::printf("Cleanup with two open connections: %.2f ms\n", ms);
    // Well below the one-second request deadline that would otherwise end them.
    EXPECT_LT(ms, 500.0);
    bool closed = false;
    // The half-sent request gets no answer and its connection is closed.
    EXPECT_EQ(halfSent.receive(std::chrono::seconds(2), &closed), "");
    EXPECT_TRUE(closed);
}

TEST(DeviceProvider, PortBaseVariableThatIsNoPortFailsInitWith200) {
    const std::string base = std::to_string(testDriverPortBase());
    // Text, zero, trailing letters, a negative number, a too-large base and a value beyond any
    // integer are each refused and logged.
    for (const char* value : {"abc", "0", "65526", "27015x", "-1", "99999999999999999999"}) {
        SCOPED_TRACE(value);
        setenv(sorbel::testing::kDriverPortBaseVariable, value, 1);
        TestHost host;
        host.setSetting("driver_sorbel", "autoLaunchApp", false);
        DeviceProvider provider;
        EXPECT_EQ(provider.Init(&host), vr::VRInitError_Driver_Failed);
        auto lines = host.takeLines();
        EXPECT_THAT(lines, ::testing::Contains(std::string("Invalid SORBEL_DRIVER_PORT_BASE: ") + value + "\n"));
        EXPECT_EQ(lines.back(), "Failed to start HTTP server\n");
        vr::driver_context::clear();
    }
    // Restores the private base so later tests keep their own ports.
    setenv(sorbel::testing::kDriverPortBaseVariable, base.c_str(), 1);
}

TEST(SplitArguments, SplitsLikeAShellWithoutInterpretingAnything) {
    using Words = std::vector<std::string>;
    struct Case {
        const char* text;
        Words words;
    };
    // Quotes group words, and adjacent quoted and bare parts join into one word. Inside double
    // quotes a backslash escapes only a quote, a backslash or a dollar, so "\n" stays two
    // characters. Single quotes keep everything literal. Outside quotes a backslash escapes the
    // next character, and a trailing one is kept. Shell symbols stay plain words.
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"--minimized", {"--minimized"}},
        {"  a\tb\n c  ", {"a", "b", "c"}},
        {"\"two words\" 'single quoted'", {"two words", "single quoted"}},
        {"a\"b c\"d", {"ab cd"}},
        {"'' \"\"", {"", ""}},
        {"\"say \\\"hi\\\" \\\\ \\$HOME \\n\"", {"say \"hi\" \\ $HOME \\n"}},
        {"'no \\ escapes \" here'", {"no \\ escapes \" here"}},
        {"a\\ b \\'c", {"a b", "'c"}},
        {"; | && $(rm -rf x) `id` $HOME * > out", {";", "|", "&&", "$(rm", "-rf", "x)", "`id`", "$HOME", "*", ">",
                                                   "out"}},
        {"trailing\\", {"trailing\\"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto words = splitArguments(c.text);
        ASSERT_TRUE(words.has_value());
        EXPECT_EQ(*words, c.words);
    }
    // An unclosed quote fails, including a double quote whose closing quote is escaped.
    for (const char* bad : {"\"open", "'open", "a 'b", "x \"y\\\""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(splitArguments(bad).has_value());
    }
}

// The words a Windows program gets from its run-time for the same text (checked against the
// system's own splitting under wine in the launcher's Windows tests).
TEST(SplitWindowsArguments, SplitsAsAWindowsProgramsRunTimeDoesKeepingPathBackslashes) {
    using Words = std::vector<std::string>;
    struct Case {
        const char* text;
        Words words;
    };
    // Backslashes stay literal unless they come before a quote. Three backslashes and a quote give
    // one backslash and a literal quote; four give two backslashes and the quote opens a quoted
    // part. Inside quotes a doubled quote is one literal quote. Single quotes are ordinary
    // characters, and UTF-8 bytes pass through unchanged.
    const Case cases[] = {
        {"", {}},
        {" \t ", {}},
        {"--x C:\\temp\\a.txt", {"--x", "C:\\temp\\a.txt"}},
        {"\"C:\\Program Files\\Sorbel\\x.txt\"", {"C:\\Program Files\\Sorbel\\x.txt"}},
        {"\"C:\\dir with space\\\\\"", {"C:\\dir with space\\"}},
        {"\\\\server\\share trail\\", {"\\\\server\\share", "trail\\"}},
        {"a\\\\\\\"b", {"a\\\"b"}},
        {"a\\\\\\\\\"b c\"", {"a\\\\b c"}},
        {"\"say \\\"hi\\\"\"", {"say \"hi\""}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"\" x", {"", "x"}},
        {"it's 'a b'", {"it's", "'a", "b'"}},
        {"\"\\\" --injected\"", {"\" --injected"}},
        {"& | %PATH% $HOME", {"&", "|", "%PATH%", "$HOME"}},
        {"caf\xc3\xa9", {"caf\xc3\xa9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto words = splitWindowsArguments(c.text);
        ASSERT_TRUE(words.has_value());
        EXPECT_EQ(*words, c.words);
    }
    // An unclosed double quote fails, including one opened after an even run of backslashes.
    for (const char* bad : {"\"open", "a \"b", "x \\\\\"y"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(splitWindowsArguments(bad).has_value());
    }
}

}  // namespace
}  // namespace sorbel::driver
