// SPDX-License-Identifier: GPL-2.0-or-later
// The decoder module as the sound player sees it: the shared library loaded
// with dlopen and its 41 entry points bound by name with dlsym.
#pragma once

#include "decoder/PakVista.h"

#include <dlfcn.h>

#include <array>
#include <string>
#include <string_view>

// clang-format off
#define PAKVISTA_DECODER_ENTRIES(X)                                                                        \
    X(ESInitModule) X(ESDeInitModule) X(ESOpen) X(ESClose) X(ESInitStream) X(ESPlay) X(ESPause) X(ESResume) \
    X(ESStop) X(ESGetPos) X(ESSetPos) X(ESGetAbout) X(ESGetName) X(ESGetVersion) X(ESSetInputMode)         \
    X(ESSetOutputMode) X(ESSetInputName) X(ESSetOutputName) X(ESSetOutputDev) X(ESGetPlayerMode)          \
    X(ESGetSize) X(ESLastError) X(ESSetBuffers) X(ESSetPriority) X(ESSetLimits) X(ESSetOutCB) X(ESGetExts) \
    X(ESGetInfo1) X(ESGetInfo2) X(ESGetVolume) X(ESSetVolume) X(ESCanSetVolume) X(ESSetDevNum)             \
    X(ESSetInCB) X(ESCanSetPos) X(ESCanPause) X(ESSetWindow) X(ESUseOutCB) X(ESHasEQ) X(ESUseEQ) X(ESEQ)
// clang-format on

class DecoderModule {
public:
#define PAKVISTA_DECODER_NAME(name) std::string_view(#name),
    // The array's size follows from the list; the comma left after the last name is allowed in a
    // braced initializer.
    static constexpr std::array entryNames{PAKVISTA_DECODER_ENTRIES(PAKVISTA_DECODER_NAME)};
#undef PAKVISTA_DECODER_NAME

    // Loads the module and binds every entry point; error() says what failed.
    explicit DecoderModule(const char* path) : library_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        if (!library_) {
            // Read at once, as a later dl call may replace the message. The entry pointers stay
            // null after this return.
            error_ = dlerror();
            return;
        }
#define PAKVISTA_DECODER_BIND(name) bind(name, #name);
        PAKVISTA_DECODER_ENTRIES(PAKVISTA_DECODER_BIND)
#undef PAKVISTA_DECODER_BIND
    }
    ~DecoderModule() {
        // A library that loaded but lacks an entry point is closed here too; only a failed dlopen
        // leaves nothing to close.
        if (library_)
            dlclose(library_);
    }
    // A copy would hold the same handle and close it a second time.
    DecoderModule(const DecoderModule&) = delete;
    DecoderModule& operator=(const DecoderModule&) = delete;

    bool isLoaded() const {
        // The handle alone is not enough: it stays set when an entry point is missing.
        return library_ && error_.empty();
    }
    const std::string& error() const {
        return error_;
    }

// Each pointer has the name of the function it stands for, so the :: is needed to reach the global
// declaration. decltype only takes its type, so the tests need not link to the module.
#define PAKVISTA_DECODER_POINTER(name) decltype(&::name) name = nullptr;
    PAKVISTA_DECODER_ENTRIES(PAKVISTA_DECODER_POINTER)
#undef PAKVISTA_DECODER_POINTER

private:
    template <typename Function>
    void bind(Function& entry, const char* name) {
        entry = reinterpret_cast<Function>(dlsym(library_, name));
        // Binding goes on after a miss, but the first one is kept: without ESPlay and ESStop the
        // text is "missing entry point ESPlay".
        if (!entry && error_.empty())
            error_ = std::string("missing entry point ") + name;
    }

    void* library_;
    std::string error_;
};
