#include "steamvr/listener_owner.h"

#include "common/logger.h"
#include "openvr/client/local_socket.h"

namespace sorbel::steamvr {

bool loopbackListenerIsOurs(int port) {
    using vrclient::local::ListenerOwner;
    switch (vrclient::local::loopbackListenerOwner(port)) {
    case ListenerOwner::Ours: return true;
    case ListenerOwner::Unknown:
        // The table lists the listener without its process (wine does so for every socket):
        // nothing to compare, so the check cannot refuse it.
        common::logDebug("The owner of the listener on port {} is not known here", port);
        return true;
    case ListenerOwner::None:
    case ListenerOwner::Others: return false;
    }
    return false;
}

}  // namespace sorbel::steamvr
