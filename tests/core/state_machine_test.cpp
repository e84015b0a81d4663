/*
 * Steps `StateMachineImpl` through its Idle, Detecting, Triggered, Cooldown and Training states
 * with hand-picked confidences and millisecond deltas. `CountingMachine` subclasses it to count
 * updates that report a firing, and `makeMachine` attaches a callback that writes each transition
 * into a `Recorder`. The `Recorder` must outlive the machine, because the callback holds a
 * reference to it. Configurations are given as {minimum duration, cooldown, threshold}, as the
 * configure log message shows. The tests cover threshold edges including NaN, restarts after
 * interruption, zero and negative durations, repeated cycles under a held score, training, reset
 * and reconfiguration.
 */
#include "core/state_machine_impl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/log_capture.h"

namespace sorbel::core {
namespace {

using common::LogLevel;

struct Recorder {
    std::vector<std::pair<State, State>> transitions;
    int triggers = 0;
};

// Counts the updates that say they fired.
class CountingMachine : public StateMachineImpl {
public:
    CountingMachine(const StateMachineConfig& config, Recorder& rec) : StateMachineImpl(config), rec_(rec) {}
    // The base class's update result is passed through unchanged, so the count matches exactly the
    // updates that returned true.
    bool update(float value, std::int64_t deltaMs) override {
        const bool fired = StateMachineImpl::update(value, deltaMs);
        if (fired) ++rec_.triggers;
        return fired;
    }

private:
    Recorder& rec_;
};

std::unique_ptr<IStateMachine> makeMachine(Recorder& rec, StateMachineConfig config = {300, 300, 0.7f}) {
    auto machine = std::make_unique<CountingMachine>(config, rec);
    machine->setStateChangeCallback([&rec](State from, State to) { rec.transitions.emplace_back(from, to); });
    return machine;
}

TEST(StateMachine, FiresAfterMinimumDurationThenCoolsDown) {
    testing::LogCapture log;
    Recorder rec;
    auto m = makeMachine(rec);
    // The update that enters Detecting does not count its 100 ms, so three more 100 ms updates are
    // needed to reach 300.
    m->update(0.8f, 100);  // enters Detecting, time discarded
    EXPECT_EQ(m->getState(), State::Detecting);
    EXPECT_EQ(m->getTimeInState(), 0);
    m->update(0.8f, 100);
    m->update(0.8f, 100);
    EXPECT_EQ(m->getState(), State::Detecting);
    EXPECT_EQ(rec.triggers, 0);
    m->update(0.8f, 100);
    EXPECT_EQ(m->getState(), State::Triggered);
    EXPECT_EQ(rec.triggers, 1);
    EXPECT_TRUE(log.contains(LogLevel::Info, "Trigger fired after 300ms"));
    m->update(0.0f, 10);  // Triggered lasts one update, whatever the value
    EXPECT_EQ(m->getState(), State::Cooldown);
    // In Cooldown the value is not looked at: 200 of the 300 ms have passed, so the state holds
    // even at 0.9.
    m->update(0.9f, 200);
    EXPECT_EQ(m->getState(), State::Cooldown);
    m->update(0.9f, 100);  // 300 accumulated: back to Idle, value not looked at
    EXPECT_EQ(m->getState(), State::Idle);
    m->update(0.9f, 10);
    EXPECT_EQ(m->getState(), State::Detecting);
    const std::vector<std::pair<State, State>> expected = {{State::Idle, State::Detecting},
                                                           {State::Detecting, State::Triggered},
                                                           {State::Triggered, State::Cooldown},
                                                           {State::Cooldown, State::Idle},
                                                           {State::Idle, State::Detecting}};
    EXPECT_EQ(rec.transitions, expected);
    EXPECT_TRUE(log.contains(LogLevel::Debug, "State transition: Detecting -> Triggered"));
}

TEST(StateMachine, ThresholdEdges) {
    struct Case {
        const char* name;
        std::vector<float> values;
        State expected;
    } cases[] = {
        {"equal to threshold enters and stays", {0.7f, 0.7f}, State::Detecting},
        {"just below never enters", {0.6999f}, State::Idle},
        {"drop below leaves", {0.8f, 0.69f}, State::Idle},
        {"NaN does not enter", {std::nanf("")}, State::Idle},
        {"NaN counts as below and leaves", {0.8f, std::nanf("")}, State::Idle},
        {"NaN held past the minimum never fires", {0.8f, std::nanf(""), std::nanf(""), std::nanf("")}, State::Idle},
    };
    for (const auto& c : cases) {
        Recorder rec;
        auto m = makeMachine(rec, {20, 300, 0.7f});
        for (float v : c.values) m->update(v, 10);
        EXPECT_EQ(m->getState(), c.expected) << c.name;
        EXPECT_EQ(rec.triggers, 0) << c.name;
    }
}

TEST(StateMachine, InterruptedDetectionStartsAgainFromZero) {
    Recorder rec;
    auto m = makeMachine(rec);
    m->update(0.8f, 100);
    m->update(0.8f, 200);
    m->update(0.1f, 100);  // back to Idle
    m->update(0.8f, 100);  // re-enter: time 0
    m->update(0.8f, 200);
    EXPECT_EQ(m->getState(), State::Detecting);
    // Only the 200 ms after re-entry count. The 200 ms from before the drop are discarded.
    EXPECT_EQ(m->getTimeInState(), 200);
    m->update(0.8f, 100);
    EXPECT_EQ(rec.triggers, 1);
}

TEST(StateMachine, ZeroCooldownAndNonPositiveMinimum) {
    Recorder rec;
    // Even with zero durations, each state still lasts one update, so a full cycle takes five
    // updates.
    auto m = makeMachine(rec, {0, 0, 0.5f});
    m->update(1.0f, 0);  // Detecting
    m->update(1.0f, 0);  // fires at once (0 >= 0)
    EXPECT_EQ(rec.triggers, 1);
    m->update(1.0f, 0);  // Cooldown
    m->update(1.0f, 0);  // Idle; value ignored in this step
    EXPECT_EQ(m->getState(), State::Idle);
    m->update(1.0f, 0);
    EXPECT_EQ(m->getState(), State::Detecting);

    Recorder negative;
    // A negative minimum behaves like zero and fires on the second update.
    auto n = makeMachine(negative, {-5, 300, 0.5f});
    n->update(1.0f, 0);
    n->update(1.0f, 0);
    EXPECT_EQ(negative.triggers, 1);
}

TEST(StateMachine, HeldScoreFiresOncePerCycle) {
    Recorder rec;
    auto m = makeMachine(rec, {300, 300, 0.7f});
    for (int i = 0; i < 100; ++i) m->update(1.0f, 100);  // 10 s at 100 ms blocks
    // Cycle: enter (1), 3 blocks to fire, Triggered->Cooldown (1), 3 to idle = 8 updates.
    EXPECT_EQ(rec.triggers, 100 / 8 + (100 % 8 >= 4 ? 1 : 0));
}

TEST(StateMachine, TrainingAndReset) {
    testing::LogCapture log;
    Recorder rec;
    auto m = makeMachine(rec);
    m->update(0.9f, 10);
    // Training starts from Detecting. The 10 ms spent there before it is not part of the training
    // time that follows.
    m->startTraining();
    EXPECT_TRUE(m->isTraining());
    EXPECT_TRUE(log.contains(LogLevel::Info, "Training mode started"));
    m->startTraining();  // no-op
    m->update(0.9f, 50);
    m->update(0.9f, 1000);
    EXPECT_EQ(m->getState(), State::Training);
    // In training, time accumulates from the first update (50 + 1000 = 1050) and nothing fires,
    // whatever the value.
    EXPECT_EQ(m->getTimeInState(), 1050);
    EXPECT_EQ(rec.triggers, 0);
    m->stopTraining();
    EXPECT_EQ(m->getState(), State::Idle);
    EXPECT_TRUE(log.contains(LogLevel::Info, "Training mode stopped"));
    m->stopTraining();  // no-op outside training
    // Only the first start and the first stop were logged; the repeated calls added nothing.
    EXPECT_EQ(log.messages(LogLevel::Info).size(), 2u);

    const auto before = rec.transitions.size();
    log.clear();
    // Reset from Idle makes no transition, so the callback is not called, but the reset is still
    // logged.
    m->reset();  // already Idle: logged, no callback
    EXPECT_EQ(rec.transitions.size(), before);
    EXPECT_TRUE(log.contains(LogLevel::Debug, "State machine reset"));
    m->update(0.9f, 10);
    m->reset();
    EXPECT_EQ(m->getState(), State::Idle);
    EXPECT_EQ(rec.transitions.back(), std::make_pair(State::Detecting, State::Idle));
}

TEST(StateMachine, ConfigureKeepsStateAndAnEmptyCallbackIsNotCalled) {
    testing::LogCapture log;
    Recorder rec;
    auto m = makeMachine(rec);
    m->update(0.9f, 10);
    // Reconfiguring keeps the current state and its accumulated time. Only the thresholds used by
    // later updates change.
    m->configure({500, 100, 0.25f});
    EXPECT_EQ(m->getState(), State::Detecting);
    EXPECT_EQ(m->getConfig().threshold, 0.25f);
    EXPECT_TRUE(log.contains(LogLevel::Debug, "State machine configured: threshold=0.25, minDuration=500ms"));
    m->setStateChangeCallback({});
    const auto transitions = rec.transitions.size();
    // 600 ms reaches the new 500 ms minimum, so this update fires. The empty callback is skipped
    // rather than called.
    EXPECT_TRUE(m->update(0.9f, 600));
    EXPECT_EQ(m->getState(), State::Triggered);
    EXPECT_EQ(rec.transitions.size(), transitions);
    // A value outside the known states is named "Unknown".
    EXPECT_STREQ(stateName(static_cast<State>(9)), "Unknown");
}

}  // namespace
}  // namespace sorbel::core
