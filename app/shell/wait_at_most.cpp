#include "app/shell/wait_at_most.h"

#include <future>
#include <memory>
#include <thread>

namespace sorbel::app::shell {

bool waitAtMost(std::function<void()> work, std::chrono::milliseconds patience) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    // Detached: the process's end ends it if it is still running.
    std::thread([work = std::move(work), done] {
        work();
        done->set_value();
    }).detach();
    return ended.wait_for(patience) == std::future_status::ready;
}

}  // namespace sorbel::app::shell
