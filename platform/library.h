// SPDX-License-Identifier: GPL-2.0-or-later
// Run-time loading of shared libraries (dlopen, dlsym, dlclose).
//
// A Library owns one reference to a loaded library and releases it when it is
// closed or destroyed. Symbols are looked up by name; a missing symbol is not
// an error of its own, the caller decides what it means.
#pragma once

#include <stdexcept>
#include <string>

namespace library {

class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Library {
public:
    Library() = default;
    // Loads the library at path (bytes as the file system names it), binding
    // every symbol at once and keeping them local to it. Throws LoadError with
    // the loader's own explanation when the file is missing or unloadable.
    explicit Library(const std::string& path);
    ~Library() { close(); }

    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool isLoaded() const { return handle_ != nullptr; }
    // The address of the symbol, or nullptr when the library has none by that
    // name (or nothing is loaded).
    void* symbol(const char* name) const;
    // The address of a function, typed.
    template <typename Function>
    Function function(const char* name) const {
        return reinterpret_cast<Function>(symbol(name));
    }
    // Releases the library; does nothing when nothing is loaded.
    void close();

private:
    void* handle_ = nullptr;
};

} // namespace library
