#pragma once

#include <optional>
#include <string>

#include "app/driver_registrar.h"
#include "app/driver_registration.h"

namespace sorbel::app {

// The driver folder this program lies in, found when first asked, and its registration.
class OwnDriverRegistrar : public IDriverRegistrar {
public:
    State state(std::string& detail) override;
    bool change(bool add, std::string& message) override;

private:
    bool looked_ = false;
    std::optional<DriverRegistration> registration_;
    std::string noFolder_;  // why the program lies in no driver folder
};

}  // namespace sorbel::app
