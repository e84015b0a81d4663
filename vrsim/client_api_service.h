#pragma once

#include <memory>
#include <string>

#include "vrsim/runtime_model.h"

namespace sorbel::vrsim {

// Driver-side: kept out of this header, which programs' side of the API includes too.
class DeviceRegistry;

struct ClientApiOptions {
    std::string socketPath;  // from --client-socket; empty selects the service's own default
};

// The client API that desktop programs reach vrsim through. vrsim's main starts it before
// any driver loads (so a program the driver launches can connect at once) and stops it after
// the quit event went out and the drivers were cleaned up. The service follows the runtime
// through the model's listeners and calls into the model for what clients ask; it shows the
// registry's devices and their properties, when given one.
class ClientApiService {
public:
    virtual ~ClientApiService() = default;
    // False stops vrsim with exit code 1 before any driver loads.
    virtual bool start() = 0;
    virtual void stop() = 0;
};

// Defined by vrsim/client_api_server.cpp when that file is present, else by
// vrsim/no_client_api.cpp, which answers null (vrsim then runs without a client API).
std::unique_ptr<ClientApiService> createClientApiService(RuntimeModel& model, const ClientApiOptions& options,
                                                         const DeviceRegistry* devices = nullptr);

}  // namespace sorbel::vrsim
