#include "steamvr/listener_owner.h"

#include "openvr/client/local_socket.h"

namespace sorbel::steamvr {

// The same question vrsim's client asks of its own port: one implementation of the TCP table walk.
bool loopbackListenerIsOurs(int port) { return vrclient::local::loopbackListenerIsOurs(port); }

}  // namespace sorbel::steamvr
