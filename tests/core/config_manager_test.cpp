/*
 * Checks the configuration store from its outside: where it puts its folder and files, the exact
 * JSON it writes, and how it treats hand-written files on load. Each test runs under
 * `ConfigManagerTest`, so the store's default directory is the fixture's temporary root joined
 * with "Sorbel". Saved text is compared byte for byte against `kDefaultFile`, or line by line.
 * Load tests write a file, call `load` and inspect both the resulting `AppConfig` and the single
 * warning that gathers every ignored entry. The last tests pin down which values `load` accepts,
 * and show that values set in code are written as given.
 */
#include "core/config_manager_impl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common/text_encoding.h"
#include "core/config_manager_fixture.h"
#include "support/log_capture.h"

namespace sorbel::core {
namespace {

using namespace config_test;

#ifdef _WIN32

TEST_F(ConfigManagerTest, DirectoryIsTheRoamingApplicationDataFolderJoinedWithSorbel) {
    // With the fixture's redirect in place, the roaming folder is `root_`, so the store's
    // directory is `root_` joined with "Sorbel".
    EXPECT_EQ(createConfigManager()->getConfigDirectory(), root_ / "Sorbel");

    // A folder the system cannot give: the working directory's ".sorbel".
    appData_->point(root_ / "missing");
    // The folder named in the redirected registry does not exist, which sends the lookup to the
    // working-directory fallback.
    EXPECT_EQ(defaultConfigDirectory(), fs::current_path() / ".sorbel");

    // The user's own, as another call of the system names it.
    appData_.reset();
    PWSTR known = nullptr;
    ASSERT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known)));
    const fs::path roaming(known);
    ::CoTaskMemFree(known);
    EXPECT_EQ(defaultConfigDirectory(), roaming / "Sorbel");
}

#else

TEST_F(ConfigManagerTest, DirectoryMapping) {
    // `SetUp` set `XDG_CONFIG_HOME` to `root_`, so the store's directory is that root joined with
    // "Sorbel".
    EXPECT_EQ(createConfigManager()->getConfigDirectory(), root_ / "Sorbel");

    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/someone", 1);
    // Without `XDG_CONFIG_HOME`, the directory is `HOME` joined with ".config" and "Sorbel".
    EXPECT_EQ(defaultConfigDirectory(), fs::path("/home/someone/.config/Sorbel"));

    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    // A relative `XDG_CONFIG_HOME` is not used; the `HOME`-based path is taken instead.
    EXPECT_EQ(defaultConfigDirectory(), fs::path("/home/someone/.config/Sorbel"));

    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    // With neither variable set, the store falls back to ".sorbel" in the working directory.
    EXPECT_EQ(defaultConfigDirectory(), fs::current_path() / ".sorbel");
}

#endif

TEST_F(ConfigManagerTest, DefaultsPathsAndFirstRun) {
    testing::LogCapture log;
    auto store = createConfigManager();
    // Creating a store resets it to defaults, and that reset is logged at debug level.
    EXPECT_TRUE(log.contains(LogLevel::Debug, "Configuration reset to defaults"));
    const auto dir = root_ / "Sorbel";
    EXPECT_EQ(store->getConfigPath(), dir / "config.json");
    // The default data file name is relative, so its path is joined onto the configuration
    // directory. The absolute path set next is returned as it stands.
    EXPECT_EQ(store->getTrainingDataPath(), dir / "training_data.bin");
    const fs::path elsewhere = root_ / "abs" / "p.bin";
    store->getConfig().training.dataFile = common::pathToUtf8(elsewhere);
    EXPECT_EQ(store->getTrainingDataPath(), elsewhere);
    store->getConfig().training.dataFile = "training_data.bin";

    // A missing file makes `load` return false and logs a warning. The directory is only created
    // by a save.
    EXPECT_FALSE(store->load());
    EXPECT_TRUE(log.contains(LogLevel::Warn, "Could not open config file: " + (dir / "config.json").string()));
    EXPECT_FALSE(fs::exists(dir));  // nothing created until a save
    // A new install starts in the robust mode, and keeps it.
    EXPECT_EQ(store->getConfig().detection.mode, detection::DetectionMode::Robust);

    // The store was left in robust mode by the failed load, so the saved file is `kDefaultFile`
    // with a mode line after `fftSize`, which in turn gains a trailing comma.
    EXPECT_TRUE(store->save());
    std::string expected = kDefaultFile;
    const std::string fft = "        \"fftSize\": 2048\n";
    expected.replace(expected.find(fft), fft.size(), "        \"fftSize\": 2048,\n        \"mode\": \"robust\"\n");
    EXPECT_EQ(readFile(dir / "config.json"), expected);
    EXPECT_TRUE(log.contains(LogLevel::Info, "Saved config to: " + (dir / "config.json").string()));
    // No ".tmp" file is left beside the saved file once `save` returns.
    EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
}

TEST_F(ConfigManagerTest, AwkwardValuesAreEscapedAndNarrowed) {
    auto store = createConfigManager();
    auto& c = store->getConfig();
    c.audio.deviceNamePattern = L"Beyond M\u00f6ve \"q\"";
    c.audio.deviceId = L"alsa_input.\\usb";
    c.detection.sensitivity = 0.123456789f;
    c.detection.minDurationMs = -5;
    c.steamvr.dashboardClickEnabled = false;
    c.steamvr.customActionBinding = std::string("tab\there\x01", 9);
    c.training.dataFile = "C:\\data\\p.bin";
    // 1'700'000'000'900 ms is written as 1700000000: the timestamp is stored in whole seconds and
    // the 900 ms are dropped.
    c.training.lastTrainedTimestamp = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'900));
    const fs::path path = root_ / "a" / "b" / "c" / "config.json";
    // None of the folders "a", "b" and "c" exists yet; `saveToFile` creates them.
    ASSERT_TRUE(store->saveToFile(path));
    const std::string text = readFile(path);
    std::istringstream lines(text);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    // 22 is the line count of `kDefaultFile`. No `load` has run, so the mode stays standard and no
    // mode line is added, and each index below matches the same entry in `kDefaultFile`.
    ASSERT_EQ(got.size(), 22u);
    EXPECT_EQ(got[3], "        \"deviceNamePattern\": \"Beyond Mve \\\"q\\\"\",");
    EXPECT_EQ(got[4], "        \"deviceId\": \"alsa_input.\\\\usb\",");
    // The float is written with six significant digits, so 0.123456789 becomes 0.123457.
    EXPECT_EQ(got[8], "        \"sensitivity\": 0.123457,");
    EXPECT_EQ(got[9], "        \"minDurationMs\": -5,");
    EXPECT_EQ(got[14], "        \"dashboardClickEnabled\": false,");
    EXPECT_EQ(got[15], "        \"customActionBinding\": \"tab\\u0009here\\u0001\"");
    EXPECT_EQ(got[18], "        \"dataFile\": \"C:\\\\data\\\\p.bin\",");
    EXPECT_EQ(got[19], "        \"lastTrainedTimestamp\": 1700000000");
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(ConfigManagerTest, SaveThenLoadGivesEveryFieldBack) {
    auto store = createConfigManager();
    auto& c = store->getConfig();
    c.version = 3;
    c.audio.deviceNamePattern = L"Head\"set\\";
    c.audio.deviceId = L"alsa_input.pci-0000_00_1f.3.analog-stereo";
    c.audio.bufferSizeMs = 20;
    c.detection.sensitivity = 0.55f;
    c.detection.minDurationMs = 450;
    c.detection.cooldownMs = 900;
    c.detection.fftSize = 1024;
    c.detection.mode = detection::DetectionMode::Robust;
    c.steamvr.dashboardClickEnabled = false;
    c.steamvr.customActionBinding = "/actions/x\n";
    c.training.dataFile = "p r\x7f.bin";
    c.training.lastTrainedTimestamp = std::chrono::system_clock::time_point(std::chrono::seconds(1'600'000'000));
    // This copy is taken before saving, so the comparisons below hold against what was set, not
    // against whatever the store holds afterwards.
    const AppConfig saved = c;
    ASSERT_TRUE(store->save());

    auto fresh = createConfigManager();
    // A second store reads the file the first one wrote, so every value below must survive writing
    // and parsing.
    ASSERT_TRUE(fresh->load());
    const AppConfig& l = fresh->getConfig();
    EXPECT_EQ(l.version, saved.version);
    EXPECT_EQ(l.audio.deviceNamePattern, saved.audio.deviceNamePattern);
    EXPECT_EQ(l.audio.deviceId, saved.audio.deviceId);
    EXPECT_EQ(l.audio.bufferSizeMs, saved.audio.bufferSizeMs);
    EXPECT_FLOAT_EQ(l.detection.sensitivity, saved.detection.sensitivity);
    EXPECT_EQ(l.detection.minDurationMs, saved.detection.minDurationMs);
    EXPECT_EQ(l.detection.cooldownMs, saved.detection.cooldownMs);
    EXPECT_EQ(l.detection.fftSize, saved.detection.fftSize);
    EXPECT_EQ(l.detection.mode, saved.detection.mode);
    EXPECT_EQ(l.steamvr.dashboardClickEnabled, saved.steamvr.dashboardClickEnabled);
    EXPECT_EQ(l.steamvr.customActionBinding, saved.steamvr.customActionBinding);
    EXPECT_EQ(l.training.dataFile, saved.training.dataFile);
    EXPECT_EQ(l.training.lastTrainedTimestamp, saved.training.lastTrainedTimestamp);
    // And the same bytes again.
    ASSERT_TRUE(fresh->saveToFile(root_ / "again.json"));
    // Saving the loaded values again gives identical bytes. The round trip is a fixed point,
    // including escapes, the float text and the 0x7f byte in the data file name.
    EXPECT_EQ(readFile(root_ / "again.json"), readFile(store->getConfigPath()));
}

TEST_F(ConfigManagerTest, PartialAndMistypedEntriesKeepDefaults) {
    testing::LogCapture log;
    auto store = createConfigManager();
    fs::create_directories(store->getConfigDirectory());
    writeFile(store->getConfigPath(), R"({
        "version": 2,
        "audio": {"deviceId": "mic-7", "bufferSizeMs": "ten"},
        "detection": {"sensitivity": 1, "minDurationMs": 1e3, "cooldownMs": 99999999999},
        "steamvr": [],
        "training": {"lastTrainedTimestamp": 12},
        "extra": {"whatever": true}
    })");
    // A file with wrong or missing entries still loads: each bad entry keeps its default, and the
    // good ones are applied.
    ASSERT_TRUE(store->load());
    const AppConfig& c = store->getConfig();
    EXPECT_EQ(c.version, 2);
    EXPECT_EQ(c.audio.deviceId, L"mic-7");
    EXPECT_EQ(c.audio.deviceNamePattern, L"Beyond");
    EXPECT_EQ(c.audio.bufferSizeMs, 10);
    // An integer is accepted where a float is expected.
    EXPECT_FLOAT_EQ(c.detection.sensitivity, 1.0f);
    EXPECT_EQ(c.detection.minDurationMs, 300);  // 1e3 is not an integer in JSON
    EXPECT_EQ(c.detection.cooldownMs, 300);     // out of range
    // "steamvr" is an array rather than an object, so its field is reported as the wrong type and
    // keeps its default, true.
    EXPECT_TRUE(c.steamvr.dashboardClickEnabled);
    // A bare integer timestamp is read as seconds since the epoch.
    EXPECT_EQ(c.training.lastTrainedTimestamp->time_since_epoch(), std::chrono::seconds(12));
    const auto warns = log.messages(LogLevel::Warn);
    // Every ignored or missing entry is gathered into one warning, not one per entry.
    ASSERT_EQ(warns.size(), 1u);
    for (const char* name : {"audio.bufferSizeMs (wrong type)", "detection.minDurationMs (wrong type)",
                             "detection.cooldownMs (wrong type)", "steamvr.dashboardClickEnabled (wrong type)",
                             "audio.deviceNamePattern (missing)", "training.dataFile (missing)"}) {
        EXPECT_NE(warns[0].find(name), std::string::npos) << name << " in " << warns[0];
    }
    // Unknown keys such as "extra" are passed over without being reported.
    EXPECT_EQ(warns[0].find("extra"), std::string::npos);
}

TEST_F(ConfigManagerTest, RobustModeAddsOneLineAfterTheOthersAndComesBack) {
    auto store = createConfigManager();
    store->getConfig().detection.mode = detection::DetectionMode::Robust;
    ASSERT_TRUE(store->save());
    std::string expected = kDefaultFile;
    const std::string fft = "        \"fftSize\": 2048\n";
    // Matched with its eight-space indent, so the splice yields the exact line layout the store
    // writes.
    expected.replace(expected.find(fft), fft.size(), "        \"fftSize\": 2048,\n        \"mode\": \"robust\"\n");
    EXPECT_EQ(readFile(store->getConfigPath()), expected);

    auto fresh = createConfigManager();
    testing::LogCapture log;
    ASSERT_TRUE(fresh->load());
    EXPECT_EQ(fresh->getConfig().detection.mode, detection::DetectionMode::Robust);
    EXPECT_TRUE(log.messages(LogLevel::Warn).empty());

    // Back to standard: the file is the one without the line again.
    fresh->getConfig().detection.mode = detection::DetectionMode::Standard;
    ASSERT_TRUE(fresh->save());
    // In standard mode no mode line is written, and the file equals `kDefaultFile` again.
    EXPECT_EQ(readFile(fresh->getConfigPath()), kDefaultFile);
}

// Only the exact lowercase names are accepted. Any other string is reported as out of range, and a
// value that is not a string is reported as the wrong type.
TEST_F(ConfigManagerTest, ModeOtherThanAKnownNameKeepsTheStandardMode) {
    using detection::DetectionMode;
    const struct {
        const char* value;  // nullptr: the file has no mode line
        DetectionMode loaded;
        const char* note;  // how the entry is named among the ignored ones, or nullptr
    } cases[] = {
        {nullptr, DetectionMode::Standard, nullptr},
        {"\"standard\"", DetectionMode::Standard, nullptr},
        {"\"robust\"", DetectionMode::Robust, nullptr},
        {"\"Robust\"", DetectionMode::Standard, "detection.mode (out of range)"},
        {"\"fast\"", DetectionMode::Standard, "detection.mode (out of range)"},
        {"\"\"", DetectionMode::Standard, "detection.mode (out of range)"},
        {"1", DetectionMode::Standard, "detection.mode (wrong type)"},
        {"null", DetectionMode::Standard, "detection.mode (wrong type)"},
        {"[\"robust\"]", DetectionMode::Standard, "detection.mode (wrong type)"},
    };
    auto store = createConfigManager();
    fs::create_directories(store->getConfigDirectory());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "no mode line");
        std::string text = kDefaultFile;
        if (c.value) {
            // This pattern has no indent, so it matches inside the indented line. The mode entry
            // is added on the same line, which is valid JSON and shows that `load` does not depend
            // on the saved layout.
            const std::string fft = "\"fftSize\": 2048\n";
            text.replace(text.find(fft), fft.size(), "\"fftSize\": 2048, \"mode\": " + std::string(c.value) + "\n");
        }
        // Every other entry of `kDefaultFile` is present, so the only warning possible is the one
        // about the mode.
        writeFile(store->getConfigPath(), text);
        testing::LogCapture log;
        ASSERT_TRUE(store->load());
        EXPECT_EQ(store->getConfig().detection.mode, c.loaded);
        const auto warns = log.messages(LogLevel::Warn);
        if (c.note) {
            ASSERT_EQ(warns.size(), 1u);
            // The whole message is compared, so its wording and the "name (reason)" form of each
            // entry are fixed by this test.
            EXPECT_EQ(warns[0], std::string("Config entries ignored, defaults kept: ") + c.note);
        } else {
            EXPECT_TRUE(warns.empty()) << warns[0];
        }
    }
}

TEST_F(ConfigManagerTest, IdentifierOfNonAsciiUnitsOnlyIsWrittenEmptyNotNull) {
    auto store = createConfigManager();
    // Both units lie outside ASCII, so narrowing leaves nothing. The identifier is still present
    // and is written as an empty string, not as the null used when there is no identifier.
    store->getConfig().audio.deviceId = L"\u00e9\u4e2d";
    ASSERT_TRUE(store->saveToFile(root_ / "config.json"));
    const std::string text = readFile(root_ / "config.json");
    EXPECT_NE(text.find("\n        \"deviceId\": \"\",\n"), std::string::npos) << text;
}

TEST_F(ConfigManagerTest, TimestampsBeyondTheClockAreIgnored) {
    auto store = createConfigManager();
    fs::create_directories(store->getConfigDirectory());
    // Each value is a JSON integer, yet none is kept as a time point; each is reported as the
    // wrong type.
    for (const char* value : {"99999999999", "-99999999999", "18446744073709551615", "-9223372036854775808"}) {
        SCOPED_TRACE(value);
        testing::LogCapture log;
        writeFile(store->getConfigPath(),
                  std::string(R"({"training": {"dataFile": "t.bin", "lastTrainedTimestamp": )") + value + "}}");
        ASSERT_TRUE(store->load());
        EXPECT_FALSE(store->getConfig().training.lastTrainedTimestamp.has_value());
        const auto warns = log.messages(LogLevel::Warn);
        ASSERT_EQ(warns.size(), 1u);
        EXPECT_NE(warns[0].find("training.lastTrainedTimestamp (wrong type)"), std::string::npos) << warns[0];
    }
}

TEST_F(ConfigManagerTest, SensitivityBeyondFloatRangeIsIgnored) {
    auto store = createConfigManager();
    fs::create_directories(store->getConfigDirectory());
    testing::LogCapture log;
    // -1e300 is a valid JSON number but lies beyond what a float can hold, so it is refused as the
    // wrong type and 0.7 stays.
    writeFile(store->getConfigPath(), R"({"detection": {"sensitivity": -1e300}})");
    ASSERT_TRUE(store->load());
    EXPECT_FLOAT_EQ(store->getConfig().detection.sensitivity, 0.7f);
    const auto warns = log.messages(LogLevel::Warn);
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_NE(warns[0].find("detection.sensitivity (wrong type)"), std::string::npos) << warns[0];
}

TEST_F(ConfigManagerTest, LoadedValuesTheirUsersCannotTakeKeepTheirDefaults) {
    using Read = double (*)(const AppConfig&);
    const Read fft = [](const AppConfig& c) { return double(c.detection.fftSize); };
    const Read sensitivity = [](const AppConfig& c) { return double(c.detection.sensitivity); };
    const Read minimum = [](const AppConfig& c) { return double(c.detection.minDurationMs); };
    const Read cooldown = [](const AppConfig& c) { return double(c.detection.cooldownMs); };
    const struct {
        const char* field;
        const char* value;
        Read read;
        bool accepted;
        double loaded;
    } cases[] = {
        {"fftSize", "0", fft, false, 0},
        {"fftSize", "1", fft, false, 0},  // a power of two the transform cannot take
        {"fftSize", "-1", fft, false, 0},
        {"fftSize", "1000", fft, false, 0},
        {"fftSize", "-2147483648", fft, false, 0},
        {"fftSize", "262144", fft, false, 0},  // its profile would be too long to load again
        {"fftSize", "1073741824", fft, false, 0},
        {"fftSize", "2", fft, true, 2},
        {"fftSize", "1024", fft, true, 1024},
        {"fftSize", "131072", fft, true, 131072},
        {"sensitivity", "-0.01", sensitivity, false, 0},
        {"sensitivity", "1.0000001", sensitivity, false, 0},
        {"sensitivity", "0", sensitivity, true, 0},
        {"sensitivity", "1", sensitivity, true, 1},
        {"sensitivity", "0.25", sensitivity, true, 0.25},
        {"minDurationMs", "-1", minimum, false, 0},
        {"minDurationMs", "60001", minimum, false, 0},
        {"minDurationMs", "0", minimum, true, 0},
        {"minDurationMs", "60000", minimum, true, 60000},
        {"cooldownMs", "-300", cooldown, false, 0},
        {"cooldownMs", "2147483647", cooldown, false, 0},
        {"cooldownMs", "0", cooldown, true, 0},
        {"cooldownMs", "60000", cooldown, true, 60000},
    };
    auto store = createConfigManager();
    fs::create_directories(store->getConfigDirectory());
    for (const auto& c : cases) {
        const std::string entry = std::string(c.field) + " = " + c.value;
        SCOPED_TRACE(entry);
        // The reset keeps a value accepted in an earlier case from standing in for the default
        // when a later case is refused.
        store->resetToDefaults();
        writeFile(store->getConfigPath(), std::string(R"({"detection": {")") + c.field + "\": " + c.value + "}}");
        testing::LogCapture log;
        ASSERT_TRUE(store->load());
        // For a refused value, the expected result is that field in a default-constructed
        // `AppConfig`.
        const double expected = c.accepted ? c.loaded : c.read(AppConfig{});
        EXPECT_FLOAT_EQ(float(c.read(store->getConfig())), float(expected));
        const auto warns = log.messages(LogLevel::Warn);
        // Every other entry is missing and is reported, so the single warning is expected to exist
        // for accepted cases too. Only the presence of the "(out of range)" note tells the two
        // cases apart.
        ASSERT_EQ(warns.size(), 1u);  // the other entries are missing
        const std::string named = std::string("detection.") + c.field + " (out of range)";
        EXPECT_EQ(warns[0].find(named) != std::string::npos, !c.accepted) << warns[0];
    }

    // Any text is a pattern or an identifier.
    writeFile(store->getConfigPath(), R"({"audio": {"deviceNamePattern": "", "deviceId": " \u0001x"}})");
    ASSERT_TRUE(store->load());
    EXPECT_EQ(store->getConfig().audio.deviceNamePattern, L"");
    EXPECT_EQ(store->getConfig().audio.deviceId, L" \u0001x");

    // What callers set is theirs to check: it is kept and written as given.
    store->getConfig().detection.fftSize = 1000;
    store->getConfig().detection.cooldownMs = -7;
    // `save` does not apply the range checks that `load` does: 1000 and -7 are written even though
    // `load` would refuse them.
    ASSERT_TRUE(store->save());
    const std::string text = readFile(store->getConfigPath());
    EXPECT_NE(text.find("\"fftSize\": 1000\n"), std::string::npos);
    EXPECT_NE(text.find("\"cooldownMs\": -7,"), std::string::npos);
}

}  // namespace
}  // namespace sorbel::core
