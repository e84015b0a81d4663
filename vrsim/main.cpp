/*
 * Either starts the vrsim runtime or, when ctl is the first argument, sends one control command
 * and exits. For a run, main parses the options and adds the path registry's external driver
 * folders. It loads the settings and may write its own path registry for programs to find. It then
 * builds the model, device registry, runtime and control server, opens the control socket and the
 * client API, starts the drivers and blocks until a quit is requested. The teardown after that
 * goes in a fixed order, with the drivers first and signal handling last.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/quit_signals.h"
#include "openvr/client/ipc.h"
#include "openvr/client/path_registry.h"
#include "vrsim/client_api_service.h"
#include "vrsim/control_commands.h"
#include "vrsim/control_server.h"
#include "vrsim/device_registry.h"
#include "common/own_process.h"
#include "vrsim/path_registration.h"
#include "vrsim/runtime.h"
#include "vrsim/runtime_model.h"
#include "vrsim/settings_store.h"
#include "vrsim/vrsim_log.h"

namespace {

using namespace sorbel::vrsim;
namespace common = sorbel::common;

// %% prints a literal percent sign, and %s takes the command list from ControlCommands.
void printUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: vrsim [OPTIONS] DRIVER_FOLDER...\n"
                 "       vrsim ctl [--control PATH] COMMAND [ARGUMENT...]\n"
                 "\n"
                 "The stand-in VR runtime. It loads driver folders (driver.vrdrivermanifest,\n"
                 "bin/linux64/driver_NAME.so or bin/win64/driver_NAME.dll, resources/), hands each driver\n"
                 "a driver context, and runs Init, device activation, RunFrame at 90 Hz, standby and\n"
                 "Cleanup on a thread of that driver's own: a call longer than a frame is reported and\n"
                 "holds up no other driver, and a driver still in a call at quit is left behind.\n"
                 "It keeps every device's properties and boolean inputs and models a headset and the\n"
                 "dashboard. A driver that fails or throws is reported and left out, never fatal.\n"
                 "\n"
                 "Options:\n"
                 "  --settings FILE       runtime settings: a JSON object of sections of keys, such as\n"
                 "                        {\"driver_sorbel\": {\"autoLaunchApp\": false}}, over each driver\n"
                 "                        folder's resources/settings/default.vrsettings; keys set in\n"
                 "                        neither answer the \"unset, no default\" error\n"
                 "  --control PATH        control socket; default $VRSIM_CONTROL, else\n"
                 "                        $XDG_RUNTIME_DIR/vrsim/control.sock, else /tmp/vrsim-UID/control.sock;\n"
                 "                        on Windows an endpoint file (its port and access token),\n"
                 "                        %%LOCALAPPDATA%%\\vrsim\\control.endpoint\n"
                 "  --client-socket PATH  socket of the client API for desktop programs (its own default\n"
                 "                        when not given)\n"
                 "  --stdin               also take control commands from standard input, replies on\n"
                 "                        standard output; the end of input quits (not on Windows)\n"
                 "  --no-headset          start with the headset removed\n"
                 "  --pathreg FILE        write the path registry FILE naming this runtime (its\n"
                 "                        config and log folder: FILE's folder, and where its client\n"
                 "                        API listens) while vrsim runs, and point the programs it\n"
                 "                        starts at it; at exit FILE is removed. FILE must not exist,\n"
                 "                        unless an earlier vrsim left it behind: any other file there\n"
                 "                        is refused and left as it is\n"
                 "  -h, --help            this text\n"
                 "\n"
                 "Besides the DRIVER_FOLDERs, vrsim loads the folders listed in the path registry's\n"
                 "\"external_drivers\" ($VR_PATHREG_OVERRIDE, else\n"
                 "$XDG_CONFIG_HOME/openvr/openvrpaths.vrpath), as the runtime does after\n"
                 "`vrpathreg adddriver`, and keeps them in FILE. Programs reach vrsim through a path\n"
                 "registry and vrclient.so beside the vrsim program.\n"
                 "\n"
                 "When every driver is initialised vrsim prints \"vrsim ready: control socket PATH\" on\n"
                 "standard output. Only this user may use the control socket. `vrsim ctl COMMAND` sends\n"
                 "one command and prints its reply (exit 0 when it succeeded, 1 when not).\n"
                 "SIGINT and SIGTERM quit like the quit command: the quit event goes to connected\n"
                 "programs first, then the drivers are cleaned up.\n"
                 "\n"
                 "%s"
                 "\n"
                 "Exit codes: 0 after a quit, 1 when vrsim cannot start, 2 for a usage error.\n",
                 ControlCommands::helpText());
}

// Returned straight from main, so 2 becomes the process exit code.
int usageError(const std::string& message) {
    std::fprintf(stderr, "vrsim: %s\nTry 'vrsim --help'.\n", message.c_str());
    return 2;
}

// An empty VRSIM_CONTROL counts as unset.
std::string controlPathFromEnvironment() {
    const char* env = std::getenv("VRSIM_CONTROL");
    return env != nullptr && *env != '\0' ? env : std::string();
}

// Only the word right after ctl may be --control. Every later word joins the command with single
// spaces, so "ctl --control /x headset remove" sends "headset remove" to /x.
int runCtl(int argc, char** argv) {
    std::string path;
    int i = 2;
    if (i < argc && std::strcmp(argv[i], "--control") == 0) {
        if (i + 1 >= argc) return usageError("--control needs a path");
        path = argv[i + 1];
        i += 2;
    }
    if (i >= argc) return usageError("ctl needs a command");
    std::string command;
    for (; i < argc; ++i) {
        if (!command.empty()) command += ' ';
        command += argv[i];
    }
    if (path.empty()) path = controlPathFromEnvironment();
    if (path.empty()) path = ControlServer::defaultSocketPath();
    std::string reply;
    if (!sendControlCommand(path, command, reply)) {
        std::fprintf(stderr, "vrsim ctl: %s\n", reply.c_str());
        return 1;
    }
    std::printf("%s\n", reply.c_str());
    auto parsed = nlohmann::json::parse(reply, nullptr, false);
    // The reply is printed either way; the exit code is 0 only when the reply is a JSON object
    // whose ok is true.
    return parsed.is_object() && parsed.value("ok", false) ? 0 : 1;
}

struct Options {
    std::string settingsFile;
    std::string pathRegistry;
    std::string controlPath;
    // Set only when the control path falls back to the default.
    bool privateControlFolder = false;
    ClientApiOptions clientApi;
    bool readStdin = false;
    bool headset = true;
    std::vector<std::string> driverFolders;
};

}  // namespace

int main(int argc, char** argv) {
    // ctl must be the first argument; after it, no runtime option is parsed.
    if (argc >= 2 && std::strcmp(argv[1], "ctl") == 0) {
        return runCtl(argc, argv);
    }

    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as the option's value and skips past it; false when the option
        // comes last.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        if (arg == "-h" || arg == "--help") {
            printUsage(stdout);
            return 0;
        } else if (arg == "--settings") {
            if (!value(options.settingsFile)) return usageError("--settings needs a file");
        } else if (arg == "--control") {
            if (!value(options.controlPath)) return usageError("--control needs a path");
        } else if (arg == "--client-socket") {
            if (!value(options.clientApi.socketPath)) return usageError("--client-socket needs a path");
        } else if (arg == "--stdin") {
#ifdef _WIN32
            // Returns before readStdin is set, so on Windows --stdin is always a usage error.
            return usageError("--stdin is not available on Windows; send commands with vrsim ctl");
#endif
            options.readStdin = true;
        } else if (arg == "--pathreg") {
            if (!value(options.pathRegistry)) return usageError("--pathreg needs a file");
        } else if (arg == "--no-headset") {
            options.headset = false;
        } else if (!arg.empty() && arg[0] == '-') {
            // Any other argument starting with a dash, including a lone "-", is rejected instead
            // of being taken as a folder.
            return usageError("unknown option " + arg);
        } else {
            options.driverFolders.push_back(arg);
        }
    }
    // The path comes from --control, else from VRSIM_CONTROL, else from the default, and only the
    // default gets a private folder.
    if (options.controlPath.empty()) options.controlPath = controlPathFromEnvironment();
    if (options.controlPath.empty()) {
        options.controlPath = ControlServer::defaultSocketPath();
        options.privateControlFolder = true;
    }

    // Driver folders registered the way the runtime's own are, in the registry programs find
    // (read before vrsim points them at its own).
    std::vector<std::string> externalDrivers;
    {
        const std::filesystem::path file = sorbel::vrclient::pathRegistryFile();
        std::string problem;
        bool missing = false;
        // An empty path means no registry location is known, and no folder is added.
        if (!file.empty()) {
            // A missing file is expected and stays silent; any other read failure gets a warning
            // and startup goes on.
            if (auto registry = sorbel::vrclient::readPathRegistry(file, problem, &missing))
                externalDrivers = registry->externalDrivers;
            else if (!missing)
                logWarn("{}; its external drivers are not loaded", problem);
        }
        // Added after the command-line folders, skipping exact string duplicates: "/a" and "/a/"
        // are both kept.
        for (const auto& folder : externalDrivers) {
            if (std::find(options.driverFolders.begin(), options.driverFolders.end(), folder) == options.driverFolders.end())
                options.driverFolders.push_back(folder);
        }
    }
    // The programs vrsim's drivers start reach its client socket too.
    if (!options.clientApi.socketPath.empty())
        common::setVariable(sorbel::vrclient::kSocketPathVariable, options.clientApi.socketPath);
    else
        options.clientApi.socketPath = sorbel::vrclient::defaultClientSocketPath().string();

    SettingsStore settings;
    if (!options.settingsFile.empty()) {
        std::string error;
        // An unreadable settings file stops vrsim with exit 1 before anything else starts.
        if (!settings.loadFile(options.settingsFile, error)) {
            logError("{}", error);
            return 1;
        }
    }

    // Written (and its variable set) while vrsim has no other thread yet.
    PathRegistration pathRegistration;
    if (!options.pathRegistry.empty()) {
        std::string error;
        std::error_code ec;
        // Needed to find the runtime folder that the registry names.
        const std::filesystem::path program = common::programPath(ec);
        if (ec) {
            logError("cannot find the vrsim program: {}", ec.message());
            return 1;
        }
        // <runtime>/bin/linux64/vrsim, <runtime>\\bin\\win64\\vrsim.exe
        const std::filesystem::path runtimeFolder = program.parent_path().parent_path().parent_path();
        // The external drivers are written into the new file too, so programs that read it still
        // find them.
        if (!pathRegistration.write(options.pathRegistry, runtimeFolder, externalDrivers, options.clientApi.socketPath,
                                    error)) {
            logError("{}", error);
            return 1;
        }
        // Set only after a successful write; programs started from here on inherit it.
        common::setVariable("VR_PATHREG_OVERRIDE", pathRegistration.file().string());
        logInfo("path registry {} names this runtime", options.pathRegistry);
    }

    RuntimeModel model(options.headset);
    // The signal handler only asks the model to quit; the cleanup runs on the main thread after
    // waitForQuit returns.
    auto quitSignals = std::make_unique<common::QuitSignals>([&model](int signal) {
        logInfo("signal {} received, quitting", signal);
        model.requestQuit();
    });
    // Input changes reach the model only for paths that map to a button; other paths are ignored
    // here.
    DeviceRegistry registry([&model](std::uint32_t device, const std::string& path, bool value) {
        if (auto button = buttonForInputPath(path)) {
            model.buttonChanged(device, *button, value);
        }
    });
    // Built in dependency order: the runtime uses the model, registry and settings, the commands
    // use the runtime, and the server uses the commands. Locals are destroyed in reverse order.
    Runtime runtime(model, registry, settings);
    ControlCommands commands(model, registry, runtime);
    ControlServer control(commands);

    // Destroys the QuitSignals object; every return after its creation calls this.
    auto stopSignalThread = [&] { quitSignals.reset(); };

    std::string error;
    // A failure here exits before any driver is loaded.
    if (!control.listen(options.controlPath, options.privateControlFolder, error)) {
        logError("{}", error);
        stopSignalThread();
        return 1;
    }
    // A null service is not an error: vrsim then runs without a client API.
    std::unique_ptr<ClientApiService> clientApi = createClientApiService(model, options.clientApi, &registry);
    if (clientApi && !clientApi->start()) {
        logError("the client API did not start");
        // The control server is already listening, so it is stopped before exiting.
        control.stop();
        stopSignalThread();
        return 1;
    }
    if (!clientApi) {
        logInfo("running without a client API");
    }

    // Drivers start only once the control and client sockets are up, so both can be reached while
    // the drivers initialise.
    runtime.start(options.driverFolders);
    // End of standard input requests a quit. False means the platform cannot serve streams, which
    // is logged but does not stop vrsim.
    if (options.readStdin && !control.serveStream(0, 1, [&model] { model.requestQuit(); })) {
        logError("control commands on standard input are not available on this platform");
    }
    std::printf("vrsim ready: control socket %s\n", options.controlPath.c_str());
    // Flushed at once, because stdout is fully buffered when it goes to a pipe, and a parent
    // waiting for this line would not see it otherwise.
    std::fflush(stdout);
    logInfo("ready, {} driver folder(s), control socket {}", options.driverFolders.size(),
                    options.controlPath);

    // Blocks until a signal, the quit command or the end of standard input requests a quit.
    model.waitForQuit();
    logInfo("quit event sent; cleaning up drivers");
    // Drivers are cleaned up before the client API, registry and control server stop. Signal
    // handling ends last, so the handler stays installed through the whole cleanup.
    runtime.shutdown();
    if (clientApi) {
        clientApi->stop();
    }
    registry.close();
    control.stop();
    stopSignalThread();
    logInfo("stopped");
    return 0;
}
