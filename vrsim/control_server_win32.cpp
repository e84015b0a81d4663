#include "vrsim/control_server.h"

#include <cstdlib>
#include <filesystem>

#include "common/private_folder.h"

namespace sorbel::vrsim {

std::string ControlServer::defaultSocketPath() {
    if (const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA"); local != nullptr && *local != L'\0') {
        return (std::filesystem::path(local) / "vrsim" / "control.endpoint").string();
    }
    return (common::userTempFolder("vrsim") / "control.endpoint").string();
}

// Always made, with its parents; the default lies in the user's own local application data.
bool ControlServer::prepareFolder(const std::string& folder, bool, std::string& error) {
    if (std::string reason; !common::makePrivateFolder(folder, true, reason)) {
        error = "cannot create " + folder + ": " + reason;
        return false;
    }
    return true;
}

// A console read cannot be woken to stop, so there are no stream sessions.
bool ControlServer::serveStream(int, int, std::function<void()>) { return false; }

long ControlServer::readStream(int, char*, std::size_t) { return -1; }

bool ControlServer::writeStream(int, const std::string&) { return false; }

}  // namespace sorbel::vrsim
