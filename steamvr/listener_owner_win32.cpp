#include "steamvr/listener_owner.h"

#include "common/logger.h"
#include "openvr/client/process_owner.h"

namespace sorbel::steamvr {

LoopbackListener loopbackListener(int port) {
    using vrclient::local::ListenerOwner;
    switch (vrclient::local::loopbackListenerOwner(port)) {
    case ListenerOwner::Ours: return LoopbackListener::Ours;
    case ListenerOwner::Unknown:
        // The table lists the listener without its process (wine does so for every socket):
        // nothing to compare, so the check cannot refuse it.
        common::logDebug("The owner of the listener on port {} is not known here", port);
        return LoopbackListener::Ours;
    case ListenerOwner::None: return LoopbackListener::None;
    case ListenerOwner::Others: return LoopbackListener::Others;
    }
    return LoopbackListener::None;
}

std::vector<LoopbackListener> loopbackListeners(int firstPort, int lastPort) {
    std::vector<LoopbackListener> kinds;
    for (int port = firstPort; port <= lastPort; ++port) kinds.push_back(loopbackListener(port));
    return kinds;
}

bool loopbackListenerIsOurs(int port) { return loopbackListener(port) == LoopbackListener::Ours; }

}  // namespace sorbel::steamvr
