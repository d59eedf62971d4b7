// SPDX-License-Identifier: GPL-2.0-or-later
#include "decoder/threads.h"

#include <system_error>
#include <thread>

namespace decoder {

bool runDetached(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

} // namespace decoder
