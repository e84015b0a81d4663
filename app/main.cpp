// The desktop program's entry: the one place that names the concrete components and the
// policy they carry (the driver's ports, the configuration folder, which loop runs).
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/application.h"
#include "app/driver_registration.h"
#include "app/own_driver_registrar.h"
#include "app/shell/headless_loop.h"
#include "app/shell/loop_waker.h"
#include "app/shell/program_console.h"
#include "app/shell/single_instance.h"
#include "app/shell/window_shell.h"
#include "audio/audio_capture_factory.h"
#include "common/driver_protocol.h"
#include "common/quit_signals.h"
#include "common/version.h"
#include "common/logger.h"
#include "common/program_io.h"
#include "core/config_manager_impl.h"
#include "detection/fft_noise_detector.h"
#include "steamvr/dashboard_manager_impl.h"
#include "steamvr/driver_client.h"
#include "steamvr/open_vr_input.h"

namespace {

using namespace sorbel;

// The help text; --help prints app::kEndingHelp right after it.
constexpr const char* kUsage =
    "Usage: sorbel [OPTION]...\n"
    "Listens to the microphone and opens or selects in the VR dashboard when it hears the\n"
    "trained noise.\n"
    "\n"
    "  --minimized      start hidden (only the tray icon)\n"
    "  --list-devices   list the capture devices and exit\n"
    "  --register-driver [FOLDER]\n"
    "                   register the driver folder (default: the one this program is in,\n"
    "                   two folders up) with the VR runtime the path registry names, and exit\n"
    "  --unregister-driver [FOLDER]\n"
    "                   remove it from the runtime's registered drivers, and exit\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "An unknown option ends the program with status 2 when it was started from a terminal;\n"
    "started any other way (by the VR driver, a desktop launcher) it is logged and ignored.\n";

struct Options {
    bool minimized = false;
    bool listDevices = false;
    bool help = false;
    bool version = false;
    // Register (true) or unregister (false), with the folder named or not.
    std::optional<bool> registerDriver;
    std::string driverFolder;
    std::vector<std::string> unknown;
};

// Skips words[0], the program's name. Unknown words are collected rather than rejected, because
// main decides what to do with them from how the program was started.
Options parseOptions(const std::vector<std::string>& words) {
    Options options;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string_view arg = words[i];
        if (arg == "--minimized") {
            options.minimized = true;
        } else if (arg == "--list-devices") {
            options.listDevices = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--register-driver" || arg == "--unregister-driver") {
            options.registerDriver = arg == "--register-driver";
            // The next word is taken as the folder only when it does not start with "--". For
            // example, "--register-driver /opt/drv --minimized" names "/opt/drv", while
            // "--register-driver --minimized" leaves the folder empty so the program's own folder
            // is used. The increment consumes the word so it is not read as an option.
            if (i + 1 < words.size() && !words[i + 1].starts_with("--")) options.driverFolder = words[++i];
        } else {
            options.unknown.emplace_back(arg);
        }
    }
    return options;
}

// Registers or unregisters the driver folder; the outcome goes to the user, on standard output
// when it worked and on standard error when not.
int changeRegistration(const Options& options) {
    std::string error;
    std::optional<std::filesystem::path> folder;
    // A named folder is passed on as given, and DriverRegistration normalizes it; otherwise the
    // program's own folder is looked up, and that lookup fills `error` when it fails.
    if (!options.driverFolder.empty()) folder = common::pathFromUtf8(options.driverFolder);
    else folder = app::DriverRegistration::ownDriverFolder(error);
    if (!folder) {
        std::fprintf(stderr, "sorbel: %s\n", error.c_str());
        return 1;
    }
    const app::DriverRegistration registration(*folder);
    std::string message;
    // main calls this only when `registerDriver` holds a value, so dereferencing it here is fine.
    const bool done = *options.registerDriver ? registration.registerDriver(message) : registration.unregisterDriver(message);
    // Success prints the bare message on standard output; failure prefixes "sorbel: " and uses
    // standard error. The exit status is 0 or 1 to match.
    std::fprintf(done ? stdout : stderr, "%s%s\n", done ? "" : "sorbel: ", message.c_str());
    return done ? 0 : 1;
}

int listDevices() {
    auto capture = audio::createAudioCapture();
    // With no capture backend or no devices, the same message is printed and the status is still
    // 0.
    const auto devices = capture ? capture->enumerateDevices() : std::vector<audio::AudioDeviceInfo>{};
    if (devices.empty()) {
        std::printf("No capture devices found.\n");
        return 0;
    }
    for (const auto& d : devices) {
        std::printf("%s\n  id: %s\n  rate: %u Hz, channels: %u, bits: %u, default: %s\n",
                    common::toNarrow(d.name).c_str(), common::toNarrow(d.id).c_str(), d.sampleRate,
                    static_cast<unsigned>(d.channels), static_cast<unsigned>(d.bitsPerSample),
                    d.isDefault ? "yes" : "no");
    }
    return 0;
}

// The driver's port range; tests move it with the same variable the driver reads.
std::pair<int, int> driverPortRange() {
    // Unset means the environment variable was present but unusable, so the default first port is
    // used with a warning.
    std::optional<int> first = protocol::firstPortFromEnvironment();
    if (!first) {
        common::logWarn("Ignoring invalid {}; using ports {}-{}", protocol::kPortBaseVariable, protocol::kFirstPort,
                        protocol::kLastPort);
        first = protocol::kFirstPort;
    }
    // Both ends are inclusive: a first port of 5000 with a count of 3 gives 5000–5002.
    return {*first, *first + protocol::kPortCount - 1};
}

// Each part is a factory, so Application decides when each component is built. The ports are
// captured by value. The waker is captured by reference, so it must outlive the application, as it
// does in main.
app::ApplicationParts realParts(app::LoopWaker& waker) {
    app::ApplicationParts parts;
    const auto [firstPort, lastPort] = driverPortRange();
    parts.makeConfig = [] {
        auto config = core::createConfigManager();
        // The store makes its folder only when it saves, at exit and after the profile; a
        // profile trained on the first run would have nowhere to go until then.
        config->createConfigDirectory();
        return config;
    };
    parts.makeCapture = [] { return audio::createAudioCapture(); };
    parts.makeDetector = [](std::uint32_t sampleRate, std::size_t fftSize, detection::DetectionMode mode) {
        return detection::createNoiseDetector(sampleRate, fftSize, mode);
    };
    // The driver client and the VR input are given the same port range, so both reach the same
    // driver.
    parts.makeDriverClient = [firstPort, lastPort] {
        return steamvr::createDriverClient(protocol::kHost, firstPort, lastPort);
    };
    parts.makeVRInput = [firstPort, lastPort]() -> std::unique_ptr<steamvr::IVRInput> {
        return std::make_unique<steamvr::OpenVRInput>(common::steadyClock(), firstPort, lastPort);
    };
    parts.makeDashboardManager = [] { return steamvr::createDashboardManager(); };
    parts.makeRegistrar = [] { return std::make_unique<app::OwnDriverRegistrar>(); };
    parts.clock = common::steadyClock();
    parts.wakeLoop = [&waker] { waker.wake(); };
    return parts;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(common::commandLineWords(argc, argv));
    // Only the modes that print something and exit call answerOnParentConsole; a normal run never
    // does.
    if (options.help || options.version || options.listDevices || options.registerDriver) app::answerOnParentConsole();
    // From a terminal, an unknown option stops the program with status 2 before any other option
    // is acted on.
    if (!options.unknown.empty() && app::startedFromTerminal()) {
        for (const auto& word : options.unknown) std::fprintf(stderr, "sorbel: unknown option '%s'\n", word.c_str());
        std::fputs("Try 'sorbel --help' for the options.\n", stderr);
        return 2;
    }
    // When several of these options are given, help wins over version, version over device
    // listing, and device listing over registration.
    if (options.help) {
        std::fputs(kUsage, stdout);
        std::fputs(app::kEndingHelp, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("sorbel %s\n", kVersion);
        return 0;
    }
    if (options.listDevices) return listDevices();
    if (options.registerDriver) return changeRegistration(options);

    app::LoopWaker waker;
    // Before any thread starts, so every thread leaves the signals to the watcher. The watcher
    // only leaves word for the loop: the controller is touched on the main thread alone, so a
    // late signal never meets one being destroyed.
    std::atomic<bool> exitRequested{false};
    // The handler only sets a flag and wakes the loop; the loop reads the flag through
    // takeExitRequest.
    common::QuitSignals signals([&](int signal) {
        common::logInfo("Received {}, exiting", common::quitSignalName(signal));
        exitRequested = true;
        waker.wake();
    });

    // The instance file lives in the configuration folder, so each user has a separate instance.
    app::SingleInstance instance = app::SingleInstance::forThisUser(core::defaultConfigDirectory() / "instance");
    std::atomic<bool> showRequested{false};
    // This callback runs when a later start asks this instance to show; it only records the
    // request and wakes the loop.
    const auto role = instance.acquire([&] {
        showRequested = true;
        waker.wake();
    });
    // A second start never builds the application: it asks the first instance to show and exits
    // with 0, even when no answer comes.
    if (role == app::SingleInstance::Role::Second) {
        if (!instance.askFirstToShow()) common::logWarn("Sorbel is already running but did not answer");
        else common::logInfo("Sorbel is already running; its window was asked to show");
        return 0;
    }

    common::logInfo("Sorbel {} starting", kVersion);
    // Started by the driver, a mistyped word in its settings must not keep the program away.
    for (const auto& word : options.unknown) common::logWarn("Ignoring unknown option '{}'", word);
    app::Application application(realParts(waker));

    app::shell::LoopOptions loop;
    loop.startHidden = options.minimized;
    loop.waker = &waker;
    // The show request is consumed by the exchange, so each request shows the window once; the
    // exit flag stays set once it is raised.
    loop.takeShowRequest = [&] { return showRequested.exchange(false); };
    loop.takeExitRequest = [&] { return exitRequested.load(); };
    // Without a display the same application and options go to the headless loop, whose end also
    // gives status 0.
    switch (app::shell::runWindowLoop(application, loop)) {
        case app::shell::WindowLoopResult::Ended: return 0;
        case app::shell::WindowLoopResult::Failed: return 1;
        case app::shell::WindowLoopResult::NoDisplay: break;
    }
    app::shell::runHeadless(application, loop);
    return 0;
}
