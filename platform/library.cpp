// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/library.h"

#include <dlfcn.h>
#include <utility>

namespace library {

Library::Library(const std::string& path) {
    // dlopen("") would hand back the program itself.
    if (path.empty())
        throw LoadError("No library file named");
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        // dlerror() also clears the pending error, so its text is fetched once and kept for both
        // the test and the message.
        const char* reason = dlerror();
        throw LoadError(reason ? reason : "Cannot load " + path);
    }
}

// Emptying the source leaves one owner of the handle, so the source's destructor closes nothing.
Library::Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Library& Library::operator=(Library&& other) noexcept {
    // Without this test a self-move would close the library and leave the object empty.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

void* Library::symbol(const char* name) const {
    // A null handle never reaches dlsym, where glibc takes it as RTLD_DEFAULT and searches the
    // whole program.
    return handle_ ? dlsym(handle_, name) : nullptr;
}

void Library::close() {
    if (handle_)
        dlclose(std::exchange(handle_, nullptr));
}

} // namespace library
