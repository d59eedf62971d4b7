// SPDX-License-Identifier: GPL-2.0-or-later
// libsndfile and ALSA, loaded when the module first decodes or plays rather
// than with the module: the program binds the module at start-up, and its
// first frame needs neither library (about 1 MiB and a few milliseconds).
//
// The module is not linked to them. Each function it uses is defined here
// under its own name, with the signature its header declares (the compiler
// holds the two together), and forwards to the library's function, found
// once. Where a library cannot be loaded the function fails the way the
// library reports a failure, and the module's own error paths take over: no
// file opens (input failure), no device opens (output device failure).
// These definitions stay inside the module: it exports its entry points only.
#include <alsa/asoundlib.h>
#include <sndfile.h>

#include <dlfcn.h>

#include <cerrno>

namespace {

// A shared library opened once, for the life of the process.
class SystemLibrary {
public:
    explicit SystemLibrary(const char* soname) : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}
    // The function called name, or null when the library or the function is
    // missing.
    template <typename Function>
    Function* function(const char* name) const {
        return handle_ ? reinterpret_cast<Function*>(dlsym(handle_, name)) : nullptr;
    }

private:
    void* handle_;
};

const SystemLibrary& sndfile() {
    static const SystemLibrary library("libsndfile.so.1");
    return library;
}

const SystemLibrary& alsa() {
    static const SystemLibrary library("libasound.so.2");
    return library;
}

} // namespace

// FORWARD(library, failure, result, name, (parameters), (arguments))
#define FORWARD(library, failure, result, name, parameters, arguments)                                     \
    extern "C" result name parameters {                                                                    \
        static auto* const real = library().function<decltype(::name)>(#name);                           \
        if (!real)                                                                                         \
            return failure;                                                                                \
        return real arguments;                                                                             \
    }

FORWARD(sndfile, nullptr, SNDFILE*, sf_open, (const char* path, int mode, SF_INFO* info), (path, mode, info))
FORWARD(sndfile, nullptr, SNDFILE*, sf_open_virtual, (SF_VIRTUAL_IO* io, int mode, SF_INFO* info, void* user),
        (io, mode, info, user))
FORWARD(sndfile, SF_ERR_UNRECOGNISED_FORMAT, int, sf_error, (SNDFILE* file), (file))
FORWARD(sndfile, 0, int, sf_close, (SNDFILE* file), (file))
FORWARD(sndfile, 0, int, sf_command, (SNDFILE* file, int command, void* data, int size), (file, command, data, size))
FORWARD(sndfile, -1, sf_count_t, sf_readf_short, (SNDFILE* file, short* frames, sf_count_t count),
        (file, frames, count))
FORWARD(sndfile, -1, sf_count_t, sf_writef_short, (SNDFILE* file, const short* frames, sf_count_t count),
        (file, frames, count))
FORWARD(sndfile, -1, sf_count_t, sf_seek, (SNDFILE* file, sf_count_t frames, int whence), (file, frames, whence))
FORWARD(sndfile, "libsndfile (not found)", const char*, sf_version_string, (void), ())

FORWARD(alsa, -ENOENT, int, snd_pcm_open, (snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode),
        (pcm, name, stream, mode))
FORWARD(alsa, -ENODEV, int, snd_pcm_close, (snd_pcm_t* pcm), (pcm))
FORWARD(alsa, SND_PCM_STATE_DISCONNECTED, snd_pcm_state_t, snd_pcm_state, (snd_pcm_t* pcm), (pcm))
FORWARD(alsa, -ENODEV, int, snd_pcm_prepare, (snd_pcm_t* pcm), (pcm))
FORWARD(alsa, -ENODEV, int, snd_pcm_pause, (snd_pcm_t* pcm, int enable), (pcm, enable))
FORWARD(alsa, -ENODEV, int, snd_pcm_drain, (snd_pcm_t* pcm), (pcm))
FORWARD(alsa, -ENODEV, int, snd_pcm_drop, (snd_pcm_t* pcm), (pcm))
FORWARD(alsa, -ENODEV, int, snd_pcm_delay, (snd_pcm_t* pcm, snd_pcm_sframes_t* frames), (pcm, frames))
FORWARD(alsa, -ENODEV, int, snd_pcm_recover, (snd_pcm_t* pcm, int error, int silent), (pcm, error, silent))
FORWARD(alsa, -ENODEV, snd_pcm_sframes_t, snd_pcm_writei,
        (snd_pcm_t* pcm, const void* buffer, snd_pcm_uframes_t frames), (pcm, buffer, frames))
FORWARD(alsa, -ENODEV, int, snd_pcm_poll_descriptors_count, (snd_pcm_t* pcm), (pcm))
FORWARD(alsa, -ENODEV, int, snd_pcm_poll_descriptors, (snd_pcm_t* pcm, struct pollfd* fds, unsigned int space),
        (pcm, fds, space))
FORWARD(alsa, -ENODEV, int, snd_pcm_poll_descriptors_revents,
        (snd_pcm_t* pcm, struct pollfd* fds, unsigned int count, unsigned short* revents), (pcm, fds, count, revents))
FORWARD(alsa, -ENOMEM, int, snd_pcm_hw_params_malloc, (snd_pcm_hw_params_t** params), (params))
FORWARD(alsa, -ENODEV, int, snd_pcm_hw_params_any, (snd_pcm_t* pcm, snd_pcm_hw_params_t* params), (pcm, params))
FORWARD(alsa, -ENODEV, int, snd_pcm_hw_params, (snd_pcm_t* pcm, snd_pcm_hw_params_t* params), (pcm, params))
FORWARD(alsa, -ENODEV, int, snd_pcm_hw_params_set_access,
        (snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_access_t access), (pcm, params, access))
FORWARD(alsa, -ENODEV, int, snd_pcm_hw_params_set_format,
        (snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_format_t format), (pcm, params, format))
FORWARD(alsa, -ENODEV, int, snd_pcm_hw_params_set_channels,
        (snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int channels), (pcm, params, channels))
FORWARD(alsa, -ENODEV, int, snd_pcm_hw_params_set_rate_resample,
        (snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int on), (pcm, params, on))
FORWARD(alsa, -ENODEV, int, snd_pcm_hw_params_set_rate_near,
        (snd_pcm_t* pcm, snd_pcm_hw_params_t* params, unsigned int* rate, int* dir), (pcm, params, rate, dir))
FORWARD(alsa, -ENODEV, int, snd_pcm_hw_params_set_buffer_size_near,
        (snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_uframes_t* frames), (pcm, params, frames))
FORWARD(alsa, -ENODEV, int, snd_pcm_hw_params_set_period_size_near,
        (snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_uframes_t* frames, int* dir),
        (pcm, params, frames, dir))
FORWARD(alsa, -ENODEV, int, snd_pcm_hw_params_get_buffer_size,
        (const snd_pcm_hw_params_t* params, snd_pcm_uframes_t* frames), (params, frames))

extern "C" void snd_pcm_hw_params_free(snd_pcm_hw_params_t* params) {
    static auto* const real = alsa().function<decltype(::snd_pcm_hw_params_free)>("snd_pcm_hw_params_free");
    if (real)
        real(params);
}
