#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/shell/win32_messages.h"

namespace sorbel::app {

#ifdef _WIN32

// One running program per user session: the first start creates the named mutex
// "SorbelSingleInstance"; a later start finds it there, finds the first start's window by its
// class "SorbelMain" and posts it the "Show" command, which the window carries out itself.
class SingleInstance {
public:
    // The program's own: the names above. A named mutex needs no folder: `fallback` is unused.
    static SingleInstance forThisUser(const std::filesystem::path& fallback);

    // Tests give names of their own, so they never meet a running program.
    explicit SingleInstance(std::wstring mutexName = shell::win32::kMutexName,
                            std::wstring windowClass = shell::win32::kWindowClass);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    enum class Role { First, Second, Unknown };
    // Creates the mutex. First: this process is the one instance. Second: another holds it.
    // Unknown: the mutex could not be made (logged); the caller runs as if it were the first.
    // `onShow` is not called here: a second start reaches the window itself.
    Role acquire(std::function<void()> onShow);

    // Second start: posts the first instance's window the "Show" command and lets it take the
    // foreground. True once the window was found and the message posted.
    bool askFirstToShow();

private:
    std::wstring mutexName_;
    std::wstring windowClass_;
    void* mutex_ = nullptr;
};

#else

// One running program per user: the first start holds a lock (flock) and listens on a local
// socket beside it; a later start finds the lock taken and asks the first, over the socket, to
// show its window.
class SingleInstance {
public:
    // $XDG_RUNTIME_DIR, else a private folder of this user's in the temp folder.
    static std::filesystem::path defaultDirectory();
    // The program's own: the default directory, falling back to `fallback`.
    static SingleInstance forThisUser(const std::filesystem::path& fallback);

    // `fallback` (made private as needed) takes the lock and the socket when `directory` cannot
    // be trusted with them: in a shared temp folder anyone may have made that folder first.
    explicit SingleInstance(std::filesystem::path directory = defaultDirectory(), std::filesystem::path fallback = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    enum class Role { First, Second, Unknown };
    // Takes the lock. First: this process is the one instance and now listens, calling
    // `onShow` on its listening thread for every request. Second: another holds it. Unknown:
    // the lock could not be set up (logged); the caller runs as if it were the first.
    Role acquire(std::function<void()> onShow);

    // Second start: asks the first instance to show its window. True once it answered.
    bool askFirstToShow();

    const std::filesystem::path& lockPath() const { return lockPath_; }
    const std::filesystem::path& socketPath() const { return socketPath_; }

private:
    void listen();
    void stopListening();
    // Makes the folder (and, when asked, its parents) and checks it is ours alone; logs why not.
    static bool privateFolder(const std::filesystem::path& directory, bool makeParents);

    std::filesystem::path fallback_;
    std::filesystem::path lockPath_;
    std::filesystem::path socketPath_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::function<void()> onShow_;
    std::thread listener_;
};

#endif

}  // namespace sorbel::app
