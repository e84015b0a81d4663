#pragma once

#include <string>

namespace sorbel::app {

// The registration of the driver folder this program lies in with the VR runtime, as the panel
// offers it. app/main.cpp hands in the real one; without one there is no folder to register.
class IDriverRegistrar {
public:
    enum class State { NoFolder, NoRuntime, Registered, NotRegistered };

    virtual ~IDriverRegistrar() = default;
    // `detail` says why there is no folder or no runtime, and which registry was read otherwise.
    virtual State state(std::string& detail) = 0;
    // True when the folder is registered (unregistered) afterwards; `message` says what was
    // done, or why it could not be.
    virtual bool change(bool add, std::string& message) = 0;
};

}  // namespace sorbel::app
