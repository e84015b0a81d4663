// vrsim.exe as a real child process on Windows (run under wine here): it loads a driver DLL
// from a driver folder's bin/win64, and a program using openvr_api.dll reaches it through the
// path registry and vrclient_x64.dll over the loopback connection.

#include <windows.h>

#include <openvr/openvr.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "openvr/client/local_socket.h"
#include "support/built_path.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using sorbel::testing::builtPath;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One control command over the control endpoint; false with the reason when vrsim was not reached.
bool sendControlCommand(const std::string& endpoint, const std::string& command, std::string& reply) {
    namespace local = sorbel::vrclient::local;
    local::Socket s = local::kNoSocket;
    if (local::connect(endpoint, std::chrono::seconds(30), true, s) != local::ConnectResult::Ok) {
        reply = "cannot connect to " + endpoint;
        return false;
    }
    std::string input;
    if (local::sendAll(s, command + "\n", false)) {
        char chunk[1024];
        long n = 0;
        while (input.find('\n') == std::string::npos && (n = local::receive(s, chunk, sizeof chunk)) > 0)
            input.append(chunk, static_cast<std::size_t>(n));
    }
    local::closeSocket(s);
    const auto end = input.find('\n');
    if (end == std::string::npos) {
        reply = "no reply to " + command;
        return false;
    }
    reply = input.substr(0, end);
    return true;
}

// A private folder for one test, removed at the end.
class TempFolder {
public:
    TempFolder() {
        path_ = fs::temp_directory_path() / ("vrsim-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                             std::to_string(Clock::now().time_since_epoch().count()));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// vrsim.exe started on one driver folder; quit or terminated at the end.
class VrsimExe {
public:
    VrsimExe(const fs::path& dir, const fs::path& driverFolder) : dir_(dir) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) throw std::runtime_error("no pipe");
        ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        HANDLE log = ::CreateFileW((dir / "vrsim.log").c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        std::wstring command = L"\"" + builtPath(SORBEL_VRSIM_EXE).wstring() + L"\" --control \"" +
                               controlEndpoint().wstring() + L"\" --client-socket \"" + clientEndpoint().wstring() +
                               L"\" --pathreg \"" + pathRegistry().wstring() + L"\" \"" + driverFolder.wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = writeEnd;
        startup.hStdError = log;
        const bool started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                              nullptr, &startup, &process_);
        ::CloseHandle(writeEnd);
        ::CloseHandle(log);
        if (!started) {
            ::CloseHandle(readEnd);
            throw std::runtime_error("cannot start vrsim.exe: error " + std::to_string(::GetLastError()));
        }
        // Its ready line, or the end of its output when it gave up.
        std::string output;
        char chunk[256];
        DWORD n = 0;
        while (output.find("vrsim ready") == std::string::npos && ::ReadFile(readEnd, chunk, sizeof chunk, &n, nullptr) &&
               n > 0)
            output.append(chunk, n);
        stdout_ = readEnd;
        if (output.find("vrsim ready") == std::string::npos)
            throw std::runtime_error("vrsim.exe did not get ready:\n" + output + "\n" + log_());
    }
    ~VrsimExe() {
        if (process_.hProcess && ::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            std::string reply;
            sendControlCommand(controlEndpoint().string(), "quit", reply);
            if (::WaitForSingleObject(process_.hProcess, 30000) != WAIT_OBJECT_0) ::TerminateProcess(process_.hProcess, 99);
        }
        if (process_.hProcess) ::CloseHandle(process_.hProcess);
        if (process_.hThread) ::CloseHandle(process_.hThread);
        if (stdout_) ::CloseHandle(stdout_);
    }

    nlohmann::json command(const std::string& line) const {
        std::string reply;
        if (!sendControlCommand(controlEndpoint().string(), line, reply))
            throw std::runtime_error("cannot reach vrsim: " + reply);
        return nlohmann::json::parse(reply);
    }
    // The exit code, or -1 when it did not end in time.
    int waitForExit(std::chrono::milliseconds timeout) const {
        if (::WaitForSingleObject(process_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        ::GetExitCodeProcess(process_.hProcess, &code);
        return static_cast<int>(code);
    }
    std::string log_() const { return readText(dir_ / "vrsim.log"); }

    fs::path controlEndpoint() const { return dir_ / "control.endpoint"; }
    fs::path clientEndpoint() const { return dir_ / "client.endpoint"; }
    fs::path pathRegistry() const { return dir_ / "openvrpaths.vrpath"; }

private:
    fs::path dir_;
    PROCESS_INFORMATION process_{};
    HANDLE stdout_ = nullptr;
};

// openvr_api.dll loaded by path, its C exports looked up by name.
struct OpenVrApi {
    OpenVrApi() {
        library = ::LoadLibraryW(builtPath(SORBEL_OPENVR_API_DLL).c_str());
        if (!library) throw std::runtime_error("cannot load openvr_api.dll");
        find(init, "VR_InitInternal2");
        find(shutdown, "VR_ShutdownInternal");
        find(get, "VR_GetGenericInterface");
        if (!init || !shutdown || !get) throw std::runtime_error("openvr_api.dll lacks an export");
    }
    ~OpenVrApi() { ::FreeLibrary(library); }
    template <typename Function>
    void find(Function& out, const char* name) {
        // Through the generic function pointer type: GetProcAddress knows no signatures.
        out = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(library, name)));
    }

    HMODULE library = nullptr;
    std::uint32_t (*init)(vr::EVRInitError*, vr::EVRApplicationType, const char*) = nullptr;
    void (*shutdown)() = nullptr;
    void* (*get)(const char*, vr::EVRInitError*) = nullptr;
};

// The next event of the given type, skipping others; false when none came in time.
bool waitForEvent(vr::IVRSystem* system, std::uint32_t type) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    vr::VREvent_t event{};
    while (Clock::now() < deadline) {
        if (!system->PollNextEvent(&event, sizeof event)) {
            std::this_thread::yield();
            continue;
        }
        if (event.eventType == type) return true;
    }
    return false;
}

void setVariable(const char* name, const fs::path& value) {
    ::_putenv_s(name, value.string().c_str());
}

TEST(VrsimWindows, LoadsADriverDllAndServesAProgramThroughOpenvrApiUntilQuit) {
    TempFolder dir;
    const fs::path driverFolder = dir.path() / "vrsimtest";
    fs::create_directories(driverFolder / "bin" / "win64");
    std::ofstream(driverFolder / "driver.vrdrivermanifest") << R"({"name": "vrsimtest"})";
    fs::copy_file(builtPath(SORBEL_TEST_DRIVER), driverFolder / "bin" / "win64" / "driver_vrsimtest.dll");

    VrsimExe vrsim(dir.path(), driverFolder);
    const auto state = vrsim.command("state");
    ASSERT_EQ(state["drivers"].size(), 1u) << state.dump();
    EXPECT_EQ(state["drivers"][0]["name"], "vrsimtest");
    EXPECT_EQ(state["drivers"][0]["state"], "running") << state.dump();

    setVariable("VR_PATHREG_OVERRIDE", vrsim.pathRegistry());
    setVariable("SORBEL_VRSIM_SOCKET", vrsim.clientEndpoint());
    OpenVrApi api;
    vr::EVRInitError error = vr::VRInitError_Unknown;
    ASSERT_NE(api.init(&error, vr::VRApplication_Background, nullptr), 0u);
    ASSERT_EQ(error, vr::VRInitError_None);
    auto* system = static_cast<vr::IVRSystem*>(api.get(vr::IVRSystem_Version, &error));
    auto* overlay = static_cast<vr::IVROverlay*>(api.get(vr::IVROverlay_Version, &error));
    ASSERT_NE(system, nullptr);
    ASSERT_NE(overlay, nullptr);

    EXPECT_FALSE(overlay->IsDashboardVisible());
    overlay->ShowDashboard("");
    EXPECT_TRUE(waitForEvent(system, vr::VREvent_DashboardActivated));
    EXPECT_TRUE(overlay->IsDashboardVisible());
    EXPECT_EQ(vrsim.command("state")["dashboard"], true);

    // Quit reaches the program before the runtime ends.
    EXPECT_EQ(vrsim.command("quit")["ok"], true);
    EXPECT_TRUE(waitForEvent(system, vr::VREvent_Quit));
    api.shutdown();
    EXPECT_EQ(vrsim.waitForExit(std::chrono::seconds(30)), 0) << vrsim.log_();
    EXPECT_NE(vrsim.log_().find("driver vrsimtest cleaned up"), std::string::npos) << vrsim.log_();
}

TEST(VrsimWindows, AConnectionWithoutTheAccessTokenIsRefused) {
    TempFolder dir;
    const fs::path driverFolder = dir.path() / "none";
    fs::create_directories(driverFolder);
    VrsimExe vrsim(dir.path(), driverFolder);

    // The port is in the endpoint file; the token is what a stranger does not have.
    std::ifstream endpoint(vrsim.controlEndpoint());
    int port = 0;
    std::string token;
    ASSERT_TRUE(endpoint >> port >> token);
    namespace local = sorbel::vrclient::local;
    ASSERT_TRUE(local::startup());
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string guess = std::string(token.size(), '0') + "\nstate\n";
    ::send(s, guess.data(), static_cast<int>(guess.size()), 0);
    char buffer[256];
    EXPECT_EQ(::recv(s, buffer, sizeof buffer, 0), 0);  // closed without a reply
    ::closesocket(s);

    EXPECT_EQ(vrsim.command("state")["ok"], true);  // the real token still works
}

}  // namespace
