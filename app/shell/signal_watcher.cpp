/*
 * Blocks SIGTERM and SIGINT and reads them from a signalfd on a thread that polls it beside a
 * pipe, calling the handler for each one read. The destructor writes a byte to the pipe to end
 * that thread, joins it, then closes every descriptor.
 */
#include "app/shell/signal_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace sorbel::app {

SignalWatcher::SignalWatcher(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // signalfd only receives blocked signals; the mask covers the calling thread, and threads
    // started later inherit it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signalFd_ < 0 || ::pipe2(wakeFd_, O_CLOEXEC) != 0) {
        // Without a watcher the signals keep their default action rather than being lost.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    thread_ = std::thread([this] {
        for (;;) {
            pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Any event on the wake pipe ends the thread, even when a signal is also waiting.
            if (fds[1].revents != 0) return;
            signalfd_siginfo info{};
            // A short or failed read calls nothing.
            if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info) && onSignal_)
                onSignal_(static_cast<int>(info.ssi_signo));
        }
    });
}

SignalWatcher::~SignalWatcher() {
    if (thread_.joinable()) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wakeFd_[1], &byte, 1);
        thread_.join();
    }
    for (int fd : {wakeFd_[0], wakeFd_[1], signalFd_})
        if (fd >= 0) ::close(fd);
}

}  // namespace sorbel::app
