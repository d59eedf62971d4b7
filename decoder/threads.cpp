// SPDX-License-Identifier: GPL-2.0-or-later
#include "decoder/threads.h"

#include <dlfcn.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace decoder {

bool runWithin(std::function<void()> work, std::chrono::milliseconds patience) {
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool ended = false;
    };
    // Shared with the thread, which captures it by value: after a timeout this call returns while
    // the thread still needs the mutex and the flag.
    auto state = std::make_shared<State>();
    // Held outside the thread's closure so that the work can still run here when the thread cannot
    // be created.
    const auto job = std::make_shared<std::function<void()>>(std::move(work));
    std::thread thread;
    try {
        thread = std::thread([state, job] {
            (*job)();
            {
                const std::lock_guard lock(state->mutex);
                state->ended = true;
            }
            state->done.notify_all();
        });
    } catch (const std::system_error&) {
        (*job)();
        return true;
    }
    std::unique_lock lock(state->mutex);
    // The predicate covers work that ended before the wait began, whose notification nobody heard,
    // and spurious wake-ups.
    if (state->done.wait_for(lock, patience, [&] { return state->ended; })) {
        lock.unlock();
        thread.join();
        return true;
    }
    lock.unlock();
    // Pinned before the detach, while this call is still inside the module.
    pinModule();
    thread.detach();
    return false;
}

void pinModule() {
    static std::once_flag pinned;
    std::call_once(pinned, [] {
        // A reference that is never released, on a module marked never to
        // be unloaded.
        static const char inTheModule = 0;
        Dl_info self{};
        if (dladdr(&inTheModule, &self) && self.dli_fname)
            dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

} // namespace decoder
