/*
 * Blocks SIGTERM and SIGINT, reads them from a signalfd on a watcher thread, and calls the
 * callback on that thread as each one arrives. A pipe wakes the watcher when the destructor runs;
 * the destructor then joins the thread and closes all three descriptors.
 */
#include "common/quit_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace sorbel::common {

struct QuitSignals::State {
    std::function<void(int)> onQuit;
    int wakeFd[2] = {-1, -1};
    int signalFd = -1;
    std::thread thread;
};

QuitSignals::QuitSignals(std::function<void(int)> onQuit) : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.onQuit = std::move(onQuit);
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // The signals must be blocked for the signalfd to receive them; otherwise their default action
    // would end the process first.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    state.signalFd = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (state.signalFd < 0 || ::pipe2(state.wakeFd, O_CLOEXEC) != 0) {
        // Without a watcher the signals keep their default action rather than being lost.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    // The lambda holds a reference to the heap State, which outlives the thread because the
    // destructor joins it before state_ is freed.
    state.thread = std::thread([&state] {
        for (;;) {
            pollfd fds[2] = {{state.signalFd, POLLIN, 0}, {state.wakeFd[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // A byte on the pipe means the destructor is stopping the watcher.
            if (fds[1].revents != 0) return;
            signalfd_siginfo info{};
            if (::read(state.signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info) && state.onQuit)
                state.onQuit(static_cast<int>(info.ssi_signo));
        }
    });
}

QuitSignals::~QuitSignals() {
    State& state = *state_;
    if (state.thread.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(state.wakeFd[1], &byte, 1);
        state.thread.join();
    }
    for (int fd : {state.wakeFd[0], state.wakeFd[1], state.signalFd})
        if (fd >= 0) ::close(fd);
}

const char* quitSignalName(int signal) { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

}  // namespace sorbel::common
