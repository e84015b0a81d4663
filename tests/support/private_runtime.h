#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "openvr/client/ipc.h"
#include "openvr/client/path_registry.h"
#include "support/built_path.h"
#include "support/environment.h"
#include "support/temp_dir.h"
#include "vrsim/client_api_server.h"

namespace sorbel::testing {

// A runtime that answers from plain flags.
class FakeRuntime : public vrsim::ClientApiServer::Runtime {
public:
    bool hmdPresent() override { return hmd; }
    bool dashboardVisible() override { return visible; }
    void showDashboard(const std::string& key) override {
        std::lock_guard lock(mutex_);
        shown_.push_back(key);
        visible = true;
    }
    std::vector<std::string> shownKeys() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

    std::atomic<bool> hmd{true};
    std::atomic<bool> visible{false};

private:
    std::mutex mutex_;
    std::vector<std::string> shown_;
};

// Points this process's runtime client at a private socket and path registry folder, and can
// serve that socket in-process with the real client API server over a FakeRuntime. The
// registry, once written, names the built vrsim runtime folder, whose client library
// (vrclient.so, on Windows vrclient_x64.dll) the client library loads. On Windows the socket is
// an endpoint file, and the registry's folder is the one the local application data names.
class PrivateRuntime {
public:
#ifdef _WIN32
    static constexpr const char* kSocketName = "client.endpoint";
    static constexpr const char* kConfigVariable = "LOCALAPPDATA";
#else
    static constexpr const char* kSocketName = "client.sock";
    static constexpr const char* kConfigVariable = "XDG_CONFIG_HOME";
#endif

    PrivateRuntime() : socketPath(dir / kSocketName) {
        setVariable(vrclient::kSocketPathVariable, socketPath.string());
        setVariable(kConfigVariable, (dir / "config").string());
        for (const char* name : {"VR_PATHREG_OVERRIDE", "VR_OVERRIDE", "VR_CONFIG_PATH", "VR_LOG_PATH"}) unsetVariable(name);
    }
    ~PrivateRuntime() { server.reset(); }

    static std::filesystem::path runtimeFolder() { return builtPath(SORBEL_VRSIM_RUNTIME_DIR); }
    std::filesystem::path registryFile() const { return dir / "config" / "openvr" / "openvrpaths.vrpath"; }

    // Registers the runtime as `vrsim --pathreg` does; it stays registered after stop().
    bool install() {
        vrclient::PathRegistry registry;
        registry.runtime = {runtimeFolder().string()};
        registry.config = {(dir / "config").string()};
        registry.log = {dir.path().string()};
        std::string error;
        return vrclient::writePathRegistry(registryFile(), registry, error);
    }

    bool start() {
        if (!std::filesystem::exists(registryFile()) && !install()) return false;
        server = std::make_unique<vrsim::ClientApiServer>(runtime, socketPath, [this](const std::string& line) {
            std::lock_guard lock(logMutex_);
            log_.push_back(line);
        });
        return server->start();
    }
    void stop() { server.reset(); }

    bool logged(const std::string& text) {
        std::lock_guard lock(logMutex_);
        for (const auto& line : log_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    TempDir dir;
    std::filesystem::path socketPath;
    FakeRuntime runtime;

private:
    std::mutex logMutex_;
    std::vector<std::string> log_;

public:
    std::unique_ptr<vrsim::ClientApiServer> server;  // declared last: stopped before the log it writes
};

}  // namespace sorbel::testing
