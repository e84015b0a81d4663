// The desktop program's entry: the one place that names the concrete components.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include "app/application.h"
#include "app/shell/loop_waker.h"
#include "app/shell/signal_watcher.h"
#include "app/shell/single_instance.h"
#include "app/shell/window_shell.h"
#include "common/audio_capture.h"
#include "common/config_manager.h"
#include "common/dashboard_manager.h"
#include "common/driver_client.h"
#include "common/driver_protocol.h"
#include "common/logger.h"
#include "common/noise_detector.h"
#include "common/vr_input.h"
#include "steamvr/open_vr_input.h"

#ifndef SORBEL_VERSION
#define SORBEL_VERSION "0.0"
#endif

namespace {

using namespace sorbel;

constexpr auto kHiddenPause = std::chrono::milliseconds(50);

constexpr const char* kUsage =
    "Usage: sorbel [OPTION]...\n"
    "Listens to the microphone and opens or selects in the VR dashboard when it hears the\n"
    "trained noise.\n"
    "\n"
    "  --minimized      start hidden (only the tray icon)\n"
    "  --list-devices   list the capture devices and exit\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "SIGTERM and SIGINT end the program as the tray's \"Exit\" does: the profile and the\n"
    "configuration are saved.\n";

struct Options {
    bool minimized = false;
    bool listDevices = false;
    bool help = false;
    bool version = false;
};

// False with a message on standard error for anything it does not know.
bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--minimized") {
            options.minimized = true;
        } else if (arg == "--list-devices") {
            options.listDevices = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else {
            std::fprintf(stderr, "sorbel: unknown option '%s'\nTry 'sorbel --help' for the options.\n", argv[i]);
            return false;
        }
    }
    return true;
}

int listDevices() {
    auto capture = audio::createAudioCapture();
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
    std::optional<int> first = protocol::firstPortFromEnvironment();
    if (!first) {
        common::logWarn("Ignoring invalid {}; using ports {}-{}", protocol::kPortBaseVariable, protocol::kFirstPort,
                        protocol::kLastPort);
        first = protocol::kFirstPort;
    }
    return {*first, *first + protocol::kPortCount - 1};
}

app::ApplicationParts realParts(app::LoopWaker& waker) {
    app::ApplicationParts parts;
    const auto [firstPort, lastPort] = driverPortRange();
    parts.makeConfig = [] {
        auto config = core::createConfigManager();
        // The store makes its folder only when it saves, at exit and after the profile; a
        // profile trained on the first run would have nowhere to go until then.
        std::error_code ignored;
        std::filesystem::create_directories(config->getConfigDirectory(), ignored);
        return config;
    };
    parts.makeCapture = [] { return audio::createAudioCapture(); };
    parts.makeDetector = [](std::uint32_t sampleRate, std::size_t fftSize, detection::DetectionMode mode) {
        return detection::createNoiseDetector(sampleRate, fftSize, mode);
    };
    parts.makeDriverClient = [firstPort, lastPort](const std::string& host, int, int) {
        return steamvr::createDriverClient(host, firstPort, lastPort);
    };
    parts.makeVRInput = [firstPort, lastPort]() -> std::unique_ptr<steamvr::IVRInput> {
        return std::make_unique<steamvr::OpenVRInput>(common::steadyClock(), firstPort, lastPort);
    };
    parts.makeDashboardManager = [] { return steamvr::createDashboardManager(); };
    parts.clock = common::steadyClock();
    parts.wakeLoop = [&waker] { waker.wake(); };
    return parts;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) return 2;
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("sorbel %s\n", SORBEL_VERSION);
        return 0;
    }
    if (options.listDevices) return listDevices();

    // Whoever reads the log may go away; a write to the closed pipe must fail, not end us.
    ::signal(SIGPIPE, SIG_IGN);
    app::LoopWaker waker;
    // Before any thread starts, so every thread leaves the signals to the watcher.
    std::atomic<app::Application*> running{nullptr};
    std::atomic<bool> signalled{false};
    app::SignalWatcher signals([&](int signal) {
        common::logInfo("Received {}, exiting", signal == SIGINT ? "SIGINT" : "SIGTERM");
        signalled = true;
        if (auto* application = running.load()) application->requestExit();
        waker.wake();
    });

    app::SingleInstance instance;
    std::atomic<bool> showRequested{false};
    const auto role = instance.acquire([&] {
        showRequested = true;
        waker.wake();
    });
    if (role == app::SingleInstance::Role::Second) {
        if (!instance.askFirstToShow()) common::logWarn("Sorbel is already running but did not answer");
        else common::logInfo("Sorbel is already running; its window was asked to show");
        return 0;
    }

    common::logInfo("Sorbel {} starting", SORBEL_VERSION);
    app::Application application(realParts(waker));
    running = &application;
    if (signalled) application.requestExit();

    // The window, when there is a display: it initialises, runs and shuts down the controller.
    app::shell::WindowOptions window;
    window.startHidden = options.minimized;
    window.waker = &waker;
    window.takeShowRequest = [&] { return showRequested.exchange(false); };
    switch (app::shell::runWindowLoop(application, window)) {
        case app::shell::WindowLoopResult::Ended:
            running = nullptr;
            return 0;
        case app::shell::WindowLoopResult::Failed:
            running = nullptr;
            return 1;
        case app::shell::WindowLoopResult::NoDisplay:
            break;
    }

    application.initialize();
    application.startBackgroundConnection();

    // No display: the loop takes its hidden path for good.
    bool hidden = true;
    while (application.running) {
        application.upkeep(hidden);
        if (showRequested.exchange(false)) common::logInfo("No window to show; still running in the background");
        if (!application.running) break;
        waker.sleepFor(kHiddenPause);
    }

    running = nullptr;
    application.shutdown();
    return 0;
}
