/*
 * Declares the concrete state machine behind IStateMachine: it holds its configuration, current
 * state and time in state, and one optional callback run on each real state change. All state
 * changes go through the private transitionTo.
 */
#pragma once

#include "common/state_machine.h"

namespace sorbel::core {

class StateMachineImpl : public IStateMachine {
public:
    explicit StateMachineImpl(const StateMachineConfig& config) : config_(config) {}

    void configure(const StateMachineConfig& config) override;
    const StateMachineConfig& getConfig() const override { return config_; }
    bool update(float value, std::int64_t deltaMs) override;
    State getState() const override { return state_; }
    std::int64_t getTimeInState() const override { return timeInState_; }
    void setStateChangeCallback(StateChangeCallback callback) override { stateChangeCallback_ = std::move(callback); }
    void startTraining() override;
    void stopTraining() override;
    void reset() override;
    bool isTraining() const override { return state_ == State::Training; }

private:
    void transitionTo(State next);

    StateMachineConfig config_;
    State state_ = State::Idle;
    // Milliseconds accumulated from update deltas since the last state change.
    std::int64_t timeInState_ = 0;
    // One callback at most; a later set replaces the earlier one.
    StateChangeCallback stateChangeCallback_;
};

std::unique_ptr<IStateMachine> createStateMachine(const StateMachineConfig& config);

}  // namespace sorbel::core
