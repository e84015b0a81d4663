/*
 * Puts the IDriverRegistrar interface in front of DriverRegistration for the folder this program
 * lies in. The folder is looked up once, on the first call to state, and the reason for finding
 * none is kept and reported by every later call. change acts only on what that lookup found.
 */
#include "app/own_driver_registrar.h"

namespace sorbel::app {

IDriverRegistrar::State OwnDriverRegistrar::state(std::string& detail) {
    if (!looked_) {
        looked_ = true;
        // On failure ownDriverFolder writes the reason into `noFolder_`, which every later call
        // reports.
        if (auto folder = DriverRegistration::ownDriverFolder(noFolder_)) registration_.emplace(*folder);
    }
    if (!registration_) {
        detail = noFolder_;
        return State::NoFolder;
    }
    switch (registration_->state(detail)) {
        case DriverRegistration::State::Registered: return State::Registered;
        case DriverRegistration::State::NotRegistered: return State::NotRegistered;
        case DriverRegistration::State::NoRuntime: break;
    }
    return State::NoRuntime;
}

bool OwnDriverRegistrar::change(bool add, std::string& message) {
    // change does not look for the folder itself; it relies on an earlier call to state.
    if (!registration_) {
        message = noFolder_;
        return false;
    }
    return add ? registration_->registerDriver(message) : registration_->unregisterDriver(message);
}

}  // namespace sorbel::app
