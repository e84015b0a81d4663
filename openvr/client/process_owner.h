#pragma once

#include <vector>

// Windows' own: local connections are loopback ports there, so whose a listener is must be asked.
namespace sorbel::vrclient::local {

// This process's user, as the bytes of its security identifier; empty when it cannot be read.
const std::vector<unsigned char>& ourUser();

enum class ListenerOwner { None, Ours, Others, Unknown };
// Who listens for 127.0.0.1:port (on it or on every address), from the TCP table's owning
// process: Unknown when the table names none (wine lists every owner as process 0).
ListenerOwner loopbackListenerOwner(int port);

}  // namespace sorbel::vrclient::local
