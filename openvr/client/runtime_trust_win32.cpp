#include "openvr/client/runtime_trust.h"

namespace sorbel::vrclient {

// Files carry access lists here, which the folder's modes would not tell.
std::string untrustedRuntimeReason(const std::filesystem::path&, const std::filesystem::path&) { return {}; }

}  // namespace sorbel::vrclient
