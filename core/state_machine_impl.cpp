/*
 * Drives a threshold state machine one update at a time. A score at or above the threshold moves
 * Idle to Detecting, and holding it for minDurationMs fires once by entering Triggered. The next
 * update enters Cooldown, which returns to Idle after cooldownMs. Training freezes updates until
 * stopTraining. Every change goes through transitionTo, which resets the time in state and
 * notifies the callback.
 */
#include "core/state_machine_impl.h"

#include "common/logger.h"

namespace sorbel::core {

using common::logDebug;
using common::logInfo;

// Names outside the five enumerators fall through to "Unknown".
const char* stateName(State state) {
    switch (state) {
    case State::Idle: return "Idle";
    case State::Training: return "Training";
    case State::Detecting: return "Detecting";
    case State::Triggered: return "Triggered";
    case State::Cooldown: return "Cooldown";
    }
    return "Unknown";
}

std::unique_ptr<IStateMachine> createStateMachine(const StateMachineConfig& config) {
    return std::make_unique<StateMachineImpl>(config);
}

void StateMachineImpl::configure(const StateMachineConfig& config) {
    config_ = config;
    logDebug("State machine configured: threshold={}, minDuration={}ms", config_.threshold, config_.minDurationMs);
}

// Re-entering the current state is a no-op: the time in state keeps running and the callback is
// not called. The callback runs after state_ changes, so getState inside it already reports the
// new state.
void StateMachineImpl::transitionTo(State next) {
    if (next == state_) return;
    const State old = state_;
    state_ = next;
    timeInState_ = 0;
    logDebug("State transition: {} -> {}", stateName(old), stateName(next));
    if (stateChangeCallback_) stateChangeCallback_(old, next);
}

bool StateMachineImpl::update(float value, std::int64_t deltaMs) {
    // The delta is added before any transition, and transitionTo then zeroes it. Example: with
    // minDurationMs 300 and 100 ms blocks, the block entering Detecting leaves 0, and the third
    // following block reaches 300 and fires.
    timeInState_ += deltaMs;
    const std::int64_t elapsed = timeInState_;
    switch (state_) {
    case State::Idle:
        // NaN compares false, so it never starts a detection.
        if (value >= config_.threshold) transitionTo(State::Detecting);
        break;
    case State::Training:
        break;
    case State::Detecting:
        // A score that is not a number is no evidence: it ends the detection rather than holding it.
        if (!(value >= config_.threshold)) {
            transitionTo(State::Idle);
        } else if (elapsed >= config_.minDurationMs) {
            transitionTo(State::Triggered);
            logInfo("Trigger fired after {}ms", elapsed);
            // Only this transition returns true, so one run above the threshold reports a single
            // trigger.
            return true;
        }
        break;
    case State::Triggered:
        // Leaves Triggered on the very next update whatever the score, so Cooldown timing starts
        // there.
        transitionTo(State::Cooldown);
        break;
    case State::Cooldown:
        if (elapsed >= config_.cooldownMs) transitionTo(State::Idle);
        break;
    }
    return false;
}

void StateMachineImpl::startTraining() {
    if (state_ == State::Training) return;
    transitionTo(State::Training);
    logInfo("Training mode started");
}

void StateMachineImpl::stopTraining() {
    if (state_ != State::Training) return;
    transitionTo(State::Idle);
    logInfo("Training mode stopped");
}

// Leaves Training as well, without the "stopped" log that stopTraining writes.
void StateMachineImpl::reset() {
    transitionTo(State::Idle);
    logDebug("State machine reset");
}

}  // namespace sorbel::core
