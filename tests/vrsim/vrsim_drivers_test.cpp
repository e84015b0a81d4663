// vrsim hosting drivers written as third parties write them (tests/vrsim/sample_driver.cpp): their
// default settings, a driver that blocks, and two drivers that share one record of their context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openvr/openvr.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "fixtures/vrsim_process.h"
#include "openvr/client/ipc.h"
#include "support/environment.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace sorbel::vrsim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::sorbel::testing::eventually;
using ::sorbel::testing::VrsimOptions;
using ::sorbel::testing::VrsimProcess;
using ::testing::HasSubstr;
using ::testing::Not;

// What a sample folder holds as its default.vrsettings: the shipped file, none, or a document.
const json kShippedDefaults = "shipped";
// A null document means the folder has no default.vrsettings at all. The string "shipped" keeps
// the copied file, and any other document replaces it.
const json kNoDefaults = nullptr;

// A folder of the sample driver under its own name.
class SampleFolder {
public:
    // Copies the sample folder into a temporary root under NAME, writes a manifest that names it,
    // and sets up default.vrsettings as DEFAULTS asks.
    explicit SampleFolder(const std::string& name, const json& defaults = kShippedDefaults) : name_(name) {
        fs::copy(SORBEL_SAMPLE_DRIVER_FOLDER, folder(), fs::copy_options::recursive);
        std::ofstream(folder() / "driver.vrdrivermanifest") << json{{"name", name}}.dump();
        const fs::path settings = folder() / "resources" / "settings" / "default.vrsettings";
        // Compares by value, so a document equal to the string "shipped" also keeps the shipped
        // file.
        if (defaults != kShippedDefaults) {
            // Removed first in both other cases, so a replacement document never merges with the
            // shipped one.
            fs::remove(settings);
            if (!defaults.is_null()) std::ofstream(settings) << defaults.dump();
        }
        // The library's file name below makes libraryName() in the driver answer NAME, so its
        // settings section is "driver_NAME".
        fs::create_directories(folder() / "bin" / "linux64");
        // A file of its own (not a link): each name is a library of its own, as with two vendors.
        fs::copy_file(SORBEL_SAMPLE_DRIVER, folder() / "bin" / "linux64" / ("driver_" + name + ".so"));
    }
    // root_ is built before the constructor body runs, so folder() can be used there.
    fs::path folder() const { return root_ / name_; }

private:
    std::string name_;
    sorbel::testing::TempDir root_;
};

// The sorbel driver's section always gets autoLaunchApp false, even when that driver is not
// loaded; every other key of the caller's settings is kept.
VrsimOptions withDrivers(std::vector<fs::path> folders, json settings, bool sorbel = false) {
    VrsimOptions options;
    options.withSorbelDriver = sorbel;
    options.extraDriverFolders = std::move(folders);
    settings["driver_sorbel"]["autoLaunchApp"] = false;
    options.settings = std::move(settings);
    return options;
}

// Returns the entry's "value" when it has one and the whole entry otherwise, or null when no
// property has that name.
json propertyOf(const VrsimProcess& vrsim, const std::string& device, const std::string& name) {
    const json reply = vrsim.command("properties " + device);
    for (const auto& p : reply["properties"]) {
        if (p.value("name", "") == name) return p.contains("value") ? p["value"] : p;
    }
    return nullptr;
}

TEST(VrsimDrivers, AThirdPartyDriverInitialisesFromItsDefaultSettingsBeneathTheUsers) {
    struct Case {
        const char* what;
        json defaults;
        json user;
        std::string state;
        json model;
    };
    // The third case has no serial and expects state "failed" with error 201; its null model
    // selects that branch below.
    const Case cases[] = {
        {"shipped defaults", kShippedDefaults, json::object(), "running", "Sample Controller"},
        {"the user's key wins", kShippedDefaults, {{"driver_sample", {{"modelNumber", "Users Model"}}}}, "running",
         "Users Model"},
        {"no defaults file", kNoDefaults, json::object(), "failed", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SampleFolder sample("sample", c.defaults);
        // A driver section absent from c.user leaves the driver's own defaults in force, and a key
        // present there overrides its default, as the second case checks.
        VrsimProcess vrsim(withDrivers({sample.folder()}, c.user));
        const json state = vrsim.command("state");
        // Only one folder is given and the sorbel driver is off, so index 0 is the sample.
        const json driver = state["drivers"][0];
        EXPECT_EQ(driver["state"], c.state) << vrsim.log();
        if (c.model.is_null()) {
            EXPECT_EQ(driver["error"], 201);  // the SDK's samples refuse to start without a serial
            EXPECT_THAT(vrsim.log(), HasSubstr("no serialNumber in driver_sample"));
        } else {
            EXPECT_EQ(propertyOf(vrsim, "SAMPLE-0001", "Prop_ModelNumber_String"), c.model);
        }
        EXPECT_EQ(vrsim.quit(), 0);
    }
}

TEST(VrsimDrivers, ADriverBlockedInRunFrameHoldsUpNeitherAnotherDriversClickNorQuit) {
    SampleFolder sample("sample");
    // The third argument loads the sorbel driver too, so there is a driver whose frames must keep
    // running while the sample blocks.
    VrsimProcess vrsim(withDrivers({sample.folder()}, {{"driver_sample", {{"blockFrame", true}}}}, true));
    // Waits until vrsim has noticed the sample stuck in RunFrame long enough to report it.
    ASSERT_TRUE(eventually([&] { return vrsim.log().find("has been in RunFrame for") != std::string::npos; }))
        << vrsim.log();
    EXPECT_THAT(vrsim.log(), HasSubstr("vrsim: driver sample has been in RunFrame for"));

    // Clicks go to the sorbel driver's HTTP port, and the short timeouts make a stalled frame loop
    // fail the request instead of hanging the test.
    httplib::Client client("127.0.0.1", vrsim.driverPort());
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    auto click = client.Post("/click?button=system&duration=1");
    ASSERT_TRUE(click);
    EXPECT_EQ(click->status, 200);
    // The release goes out on the sorbel driver's next frame, which the blocked driver cannot hold.
    EXPECT_TRUE(eventually([&] { return vrsim.command("state")["dashboard"].get<bool>(); })) << vrsim.log();
    // A frame count above three while the sample is still blocked shows that the frame loop goes
    // on.
    EXPECT_GT(vrsim.command("wait-frames 3")["frame"].get<int>(), 3);

    const auto quitStart = std::chrono::steady_clock::now();
    // A generous limit, since quit has to give up on the blocked driver instead of waiting for it.
    EXPECT_EQ(vrsim.quit(std::chrono::seconds(20)), 0) << vrsim.log();
    const auto quitTook = std::chrono::steady_clock::now() - quitStart;
    std::cout << "quit with a driver blocked in RunFrame took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(quitTook).count() << " ms\n";
    const std::string log = vrsim.log();
    // The blocked driver is left without Cleanup, yet the sorbel driver is still cleaned up.
    EXPECT_THAT(log, HasSubstr("driver sample is still in RunFrame after"));
    EXPECT_THAT(log, HasSubstr("left behind without Cleanup"));
    EXPECT_THAT(log, HasSubstr("driver sorbel cleaned up"));
}

TEST(VrsimDrivers, EachDriverKeepsToItsOwnNameDevicesAndLifetime) {
    // Two libraries built on the same header share its record of the context, so one driver's
    // calls arrive through the other's interfaces.
    SampleFolder sample("sample");
    // The twin's defaults give it its own serial and model, so its device registers apart from the
    // sample's.
    SampleFolder twin("twin", {{"driver_twin", {{"serialNumber", "TWIN-0001"}, {"modelNumber", "Twin"}}}});
    VrsimProcess vrsim(withDrivers({sample.folder(), twin.folder()},
                                   {{"driver_sample", {{"pokeDevice", 0}}}, {"driver_twin", {{"pokeDevice", 1}}}}));
    // The twin's controller activates second, at index 2, so seeing that line means both devices
    // have activated.
    ASSERT_TRUE(eventually([&] { return vrsim.log().find("sample device activated as 2") != std::string::npos; }))
        << vrsim.log();
    std::string log = vrsim.log();
    // The log prefix names the driver that made each call, even though both libraries log through
    // one shared header record.
    EXPECT_THAT(log, HasSubstr("[driver sample] sample device activated as 1"));
    EXPECT_THAT(log, HasSubstr("[driver twin] sample device activated as 2"));
    // Another driver's device, and the runtime's own headset, refuse the write.
    EXPECT_THAT(log, HasSubstr("[driver sample] poke device 0: error 10"));
    EXPECT_THAT(log, HasSubstr("[driver twin] poke device 1: error 10"));
    // Each model number is still the one its own driver set, so neither overwrite took effect.
    EXPECT_EQ(propertyOf(vrsim, "SAMPLE-0001", "Prop_ModelNumber_String"), "Sample Controller");
    EXPECT_EQ(propertyOf(vrsim, "TWIN-0001", "Prop_ModelNumber_String"), "Twin");
    EXPECT_EQ(propertyOf(vrsim, "0", "Prop_ModelNumber_String"), "vrsim headset");

    EXPECT_EQ(vrsim.quit(), 0);
    log = vrsim.log();
    // The libraries log from their destructors after Cleanup: refused, and said once each.
    EXPECT_THAT(log, HasSubstr("driver sample called Log after its Cleanup; refused"));
    EXPECT_THAT(log, HasSubstr("driver twin called Log after its Cleanup; refused"));
    // The destructor's own message never reaches the log.
    EXPECT_THAT(log, Not(HasSubstr("sample driver unloaded")));
}

// A program over the client library, as one written for the real runtime uses it.
TEST(VrsimDrivers, AProgramSeesTheDevicesTheirPropertiesAndTheirEvents) {
    SampleFolder sample("sample");
    VrsimProcess vrsim(withDrivers({sample.folder()}, json::object()));
    // Points the client library at this vrsim's socket and configuration.
    testing::setVariable(vrclient::kSocketPathVariable, vrsim.clientSocketPath());
    testing::setVariable(VrsimProcess::kConfigVariable, vrsim.configHome().string());

    vr::EVRInitError error = vr::VRInitError_None;
    // A scene application needs a compositor, which vrsim lacks, so only the background type
    // connects.
    EXPECT_EQ(vr::VR_Init(&error, vr::VRApplication_Scene), nullptr);
    EXPECT_EQ(error, vr::VRInitError_IPC_CompositorConnectFailed);  // no compositor in vrsim
    vr::IVRSystem* system = vr::VR_Init(&error, vr::VRApplication_Background);
    ASSERT_NE(system, nullptr) << error;

    std::vector<std::pair<vr::ETrackedDeviceClass, bool>> devices;
    // Scans every index and keeps the valid ones in index order, which puts the headset at 0 and
    // the sample controller at 1.
    for (vr::TrackedDeviceIndex_t i = 0; i < vr::k_unMaxTrackedDeviceCount; ++i) {
        if (system->GetTrackedDeviceClass(i) == vr::TrackedDeviceClass_Invalid) continue;
        devices.emplace_back(system->GetTrackedDeviceClass(i), system->IsTrackedDeviceConnected(i));
    }
    EXPECT_EQ(devices, (std::vector<std::pair<vr::ETrackedDeviceClass, bool>>{
                           {vr::TrackedDeviceClass_HMD, true}, {vr::TrackedDeviceClass_Controller, true}}));

    // Returns the property's text, or "error N" so that a failure shows up in the comparison.
    auto text = [&](vr::TrackedDeviceIndex_t index, vr::ETrackedDeviceProperty prop) {
        char buffer[64] = {};
        vr::ETrackedPropertyError e = vr::TrackedProp_Success;
        system->GetStringTrackedDeviceProperty(index, prop, buffer, sizeof buffer, &e);
        return e == vr::TrackedProp_Success ? std::string(buffer) : "error " + std::to_string(e);
    };
    EXPECT_EQ(text(0, vr::Prop_ModelNumber_String), "vrsim headset");
    EXPECT_EQ(text(1, vr::Prop_SerialNumber_String), "SAMPLE-0001");
    EXPECT_EQ(text(1, vr::Prop_ModelNumber_String), "Sample Controller");
    EXPECT_EQ(text(1, vr::Prop_ManufacturerName_String), "Sample Works");
    vr::ETrackedPropertyError e = vr::TrackedProp_Success;
    EXPECT_EQ(system->GetInt32TrackedDeviceProperty(1, vr::Prop_ControllerRoleHint_Int32, &e), 2);
    EXPECT_EQ(e, vr::TrackedProp_Success);
    EXPECT_TRUE(system->GetBoolTrackedDeviceProperty(1, vr::Prop_DeviceIsWireless_Bool, &e));
    EXPECT_EQ(e, vr::TrackedProp_Success);
    EXPECT_EQ(system->GetFloatTrackedDeviceProperty(1, vr::Prop_DeviceBatteryPercentage_Float, &e), 0.5f);
    EXPECT_EQ(e, vr::TrackedProp_Success);

    struct Refusal {
        vr::TrackedDeviceIndex_t index;
        vr::ETrackedDeviceProperty prop;
        vr::ETrackedPropertyError error;
    };
    // Three distinct refusals: a string property read as an int, a property that was never set,
    // and an index with no device.
    for (const Refusal& r : {Refusal{1, vr::Prop_ModelNumber_String, vr::TrackedProp_WrongDataType},
                             Refusal{1, vr::Prop_ControllerType_String, vr::TrackedProp_UnknownProperty},
                             Refusal{9, vr::Prop_ModelNumber_String, vr::TrackedProp_InvalidDevice}}) {
        system->GetInt32TrackedDeviceProperty(r.index, r.prop, &e);
        EXPECT_EQ(e, r.error) << r.index << " " << r.prop;
    }
    char small[4] = {};
    // "SAMPLE-0001" has 11 characters, so the call answers 12, the size including its terminator,
    // and the 4-byte buffer is too small.
    EXPECT_EQ(system->GetStringTrackedDeviceProperty(1, vr::Prop_SerialNumber_String, small, sizeof small, &e), 12u);
    EXPECT_EQ(e, vr::TrackedProp_BufferTooSmall);

    // Events: a button with its id, the headset leaving and coming back, standby.
    for (const char* command : {"click SAMPLE-0001 trigger", "headset remove", "headset return", "standby enter",
                                "standby leave"}) {
        // Each command must answer ok before any events are polled.
        ASSERT_TRUE(vrsim.command(command)["ok"].get<bool>()) << command;
    }
    std::vector<std::tuple<std::uint32_t, vr::TrackedDeviceIndex_t, std::uint32_t>> events;
    // Drains every queued event on each attempt and stops once six are collected: the click's
    // press and release, the headset leaving and returning, and standby entered and left.
    EXPECT_TRUE(eventually([&] {
        vr::VREvent_t event{};
        while (system->PollNextEvent(&event, sizeof event)) {
            const bool button = event.eventType == vr::VREvent_ButtonPress || event.eventType == vr::VREvent_ButtonUnpress;
            // Only button events carry a button id; other events record 0 so the tuples compare
            // whole.
            events.emplace_back(event.eventType, event.trackedDeviceIndex, button ? event.data.controller.button : 0);
        }
        return events.size() >= 6;
    }));
    using E = std::tuple<std::uint32_t, vr::TrackedDeviceIndex_t, std::uint32_t>;
    // The headset and standby events are recorded with index 0 and no button.
    EXPECT_EQ(events, (std::vector<E>{E{vr::VREvent_ButtonPress, 1, 33}, E{vr::VREvent_ButtonUnpress, 1, 33},
                                      E{vr::VREvent_TrackedDeviceDeactivated, 0, 0},
                                      E{vr::VREvent_TrackedDeviceActivated, 0, 0}, E{vr::VREvent_EnterStandbyMode, 0, 0},
                                      E{vr::VREvent_LeaveStandbyMode, 0, 0}}));
    // Shuts the client down before vrsim quits.
    vr::VR_Shutdown();
    EXPECT_EQ(vrsim.quit(), 0);
}

}  // namespace
}  // namespace sorbel::vrsim
