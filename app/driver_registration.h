#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace sorbel::app {

// A driver folder's registration with the VR runtime that the path registry names, as the
// runtime's own `vrpathreg adddriver` and `removedriver` make it: through that tool where it is
// there and nobody else could have replaced it, else by the same edit of the registry's
// "external_drivers".
class DriverRegistration {
public:
    enum class State { NoRuntime, Registered, NotRegistered };

    explicit DriverRegistration(std::filesystem::path driverFolder);

    // The driver folder this program lies in (it is its apps/ folder), when that is one.
    static std::optional<std::filesystem::path> ownDriverFolder(std::string& error);

    const std::filesystem::path& folder() const { return folder_; }

    // `detail` says why when there is no runtime, and which registry was read otherwise.
    State state(std::string& detail) const;

    // True when the folder is registered (unregistered) afterwards; `message` says what was
    // done, or why it could not be.
    bool registerDriver(std::string& message) const { return change(true, message); }
    bool unregisterDriver(std::string& message) const { return change(false, message); }

private:
    bool change(bool add, std::string& message) const;

    std::filesystem::path folder_;
};

}  // namespace sorbel::app
