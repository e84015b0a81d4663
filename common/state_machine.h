#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace sorbel::core {

enum class State : std::int32_t { Idle = 0, Training = 1, Detecting = 2, Triggered = 3, Cooldown = 4 };

const char* stateName(State state);

struct StateMachineConfig {
    std::int64_t minDurationMs = 300;
    std::int64_t cooldownMs = 300;
    float threshold = 0.7f;
};

using StateChangeCallback = std::function<void(State oldState, State newState)>;

// Turns per-block scores and elapsed times into triggers with a hold time and a cool-down.
class IStateMachine {
public:
    virtual ~IStateMachine() = default;
    virtual void configure(const StateMachineConfig& config) = 0;
    virtual const StateMachineConfig& getConfig() const = 0;
    // True when this update fired: its caller acts on the trigger.
    virtual bool update(float value, std::int64_t deltaMs) = 0;
    virtual State getState() const = 0;
    virtual std::int64_t getTimeInState() const = 0;
    virtual void setStateChangeCallback(StateChangeCallback callback) = 0;
    virtual void startTraining() = 0;
    virtual void stopTraining() = 0;
    virtual void reset() = 0;
    virtual bool isTraining() const = 0;
};


}  // namespace sorbel::core
