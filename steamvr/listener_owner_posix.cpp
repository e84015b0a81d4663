/*
 * Tells for each loopback port whether its listener belongs to this process's effective user, to
 * another user, or to no one, based on the owning uid in the kernel's socket tables. The range
 * form reads the tables once, so every port is judged against the same snapshot.
 */
#include "steamvr/listener_owner.h"

#include <unistd.h>

#include "steamvr/proc_socket_tables.h"

namespace sorbel::steamvr {

namespace {

LoopbackListener kindOf(std::optional<unsigned> owner) {
    if (!owner) return LoopbackListener::None;
    // An empty optional means no listener was found; otherwise the uid is compared with the
    // effective user id, not the real one.
    return *owner == ::geteuid() ? LoopbackListener::Ours : LoopbackListener::Others;
}

}  // namespace

LoopbackListener loopbackListener(int port) { return kindOf(loopbackListenerOwner(port)); }

std::vector<LoopbackListener> loopbackListeners(int firstPort, int lastPort) {
    std::vector<LoopbackListener> kinds;
    // An inverted range gives an empty vector without reading the tables.
    if (lastPort < firstPort) return kinds;
    const SocketTables tables = SocketTables::read();
    for (int port = firstPort; port <= lastPort; ++port) kinds.push_back(kindOf(tables.owner(port)));
    return kinds;
}

bool loopbackListenerIsOurs(int port) { return loopbackListener(port) == LoopbackListener::Ours; }

}  // namespace sorbel::steamvr
