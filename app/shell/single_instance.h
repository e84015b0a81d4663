#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace sorbel::app {

// One running program per user. The first start takes the instance's name and listens; a later
// start finds the name taken and asks the first, through it, to show its window. On Windows the
// name is a named mutex of the session and the first listens on a message-only window of that
// class; elsewhere it is a lock (flock) and a local socket beside it, in a private folder.
class SingleInstance {
public:
    // The program's own: "SorbelSingleInstance" on Windows; elsewhere "sorbel" in
    // $XDG_RUNTIME_DIR, else in a private folder of this user's in the temp folder, and in
    // `fallback` when that folder cannot be trusted.
    static SingleInstance forThisUser(const std::filesystem::path& fallback);

    // Tests give names of their own, so they never meet a running program. Where the system
    // needs files for the name, they are made in `folder`, else in `fallback` (made private as
    // needed): in a shared temp folder anyone may have made `folder` first. Windows needs none.
    explicit SingleInstance(std::string name, std::filesystem::path folder = {}, std::filesystem::path fallback = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    enum class Role { First, Second, Unknown };
    // Takes the name. First: this process is the one instance and now listens, calling `onShow`
    // on its listening thread for every request. Second: another holds it. Unknown: the name
    // could not be taken (logged); the caller runs as if it were the first.
    Role acquire(std::function<void()> onShow);

    // Second start: asks the first instance to show its window and lets it take the foreground.
    // True once it answered.
    bool askFirstToShow();

    // The lock's and the socket's files; empty where the system needs none.
    std::filesystem::path lockPath() const;
    std::filesystem::path socketPath() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace sorbel::app
