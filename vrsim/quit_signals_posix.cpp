#include "vrsim/quit_signals.h"

#include <pthread.h>
#include <signal.h>

namespace sorbel::vrsim {

namespace {

sigset_t handledSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);  // ends the waiting thread
    return signals;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void(int)> onQuit) : onQuit_(std::move(onQuit)) {
    signal(SIGPIPE, SIG_IGN);
    // Taken by one thread; every other thread (drivers' included) keeps them blocked.
    const sigset_t signals = handledSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    thread_ = std::thread([this, signals] {
        while (true) {
            int received = 0;
            if (sigwait(&signals, &received) != 0 || received == SIGUSR1) return;
            onQuit_(received);
        }
    });
}

QuitSignals::~QuitSignals() {
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
}

}  // namespace sorbel::vrsim
