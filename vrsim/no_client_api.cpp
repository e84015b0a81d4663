/*
 * Builds no client API service: the factory returns null to every caller.
 */
#include "vrsim/client_api_service.h"

namespace sorbel::vrsim {

std::unique_ptr<ClientApiService> createClientApiService(RuntimeModel&, const ClientApiOptions&) {
    return nullptr;
}

}  // namespace sorbel::vrsim
