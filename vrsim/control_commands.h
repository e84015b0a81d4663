#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "vrsim/device_registry.h"
#include "vrsim/runtime.h"
#include "vrsim/runtime_model.h"

namespace sorbel::vrsim {

// vrsim's control language: one command a line, one JSON object a reply
// ({"ok":true,...} or {"ok":false,"error":"..."}). Any thread; waits block only the caller.
class ControlCommands {
public:
    ControlCommands(RuntimeModel& model, DeviceRegistry& registry, Runtime& runtime);

    nlohmann::json execute(const std::string& line);

    // The command list, as `vrsim --help` and the `help` command show it.
    static const char* helpText();

private:
    RuntimeModel& model_;
    DeviceRegistry& registry_;
    Runtime& runtime_;
};

}  // namespace sorbel::vrsim
