// SPDX-License-Identifier: GPL-2.0-or-later
// libsndfile, libmpg123 and ALSA, loaded when the module first decodes or
// plays rather than with the module: the program binds the module at
// start-up, and its first frame needs none of them (about 1 MiB and a few
// milliseconds).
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
#define MPG123_NO_LARGENAME
#include <mpg123.h>

#include <dlfcn.h>

#include <cerrno>

namespace {

// A shared library opened once, for the life of the process.
class SystemLibrary {
public:
    // RTLD_NOW resolves every symbol the library needs here, so a library with an unresolved
    // function fails to load and leaves the handle null, instead of ending the process at some
    // later call. RTLD_LOCAL keeps its symbols out of the lookup of libraries loaded afterwards.
    explicit SystemLibrary(const char* soname) : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}
    // The function called name, or null when the library or the function is
    // missing.
    template <typename Function>
    Function* function(const char* name) const {
        // The handle is tested first because glibc takes a null handle as RTLD_DEFAULT: dlsym
        // would then search the whole process and could return a function of that name from
        // elsewhere. Function is a function type, such as decltype(::sf_open), and the cast is
        // unchecked, so name and type must belong to the same function.
        return handle_ ? reinterpret_cast<Function*>(dlsym(handle_, name)) : nullptr;
    }

private:
    // Null when the load failed. There is no destructor that closes it: the forwarders below keep
    // pointers into the library in static variables, and these must stay valid until the process
    // ends.
    void* handle_;
};

// The load happens in the first call, when the local static is constructed. C++ runs that
// construction once even if several threads arrive together; the others wait for it. A failed load
// is kept too, and not tried again.
const SystemLibrary& sndfile() {
    // The soname carries the ABI version. The forwarders call through the signatures of the header
    // built against, so a different number here needs a header that matches it.
    static const SystemLibrary library("libsndfile.so.1");
    return library;
}

// Each library has its own accessor, so one that is missing fails its own forwarders only: without
// libmpg123 the libsndfile functions still work.
const SystemLibrary& mpg123() {
    static const SystemLibrary library("libmpg123.so.0");
    return library;
}

// Reached from the snd_ forwarders only, so a process that decodes without touching a device does
// not load ALSA through here.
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

// The first call of sf_open looks up "sf_open" and keeps the pointer in a static; later calls go
// straight to it. A null result is kept as well, so a library installed meanwhile counts only
// after a restart. The failure value must be one that callers already take as failure: null for an
// open, -1 for a read, where 0 would mean end of file. Parameters such as info are not written on
// failure. The parentheses around both lists make each a single macro argument despite its commas.
FORWARD(sndfile, nullptr, SNDFILE*, sf_open, (const char* path, int mode, SF_INFO* info), (path, mode, info))
FORWARD(sndfile, nullptr, SNDFILE*, sf_open_virtual, (SF_VIRTUAL_IO* io, int mode, SF_INFO* info, void* user),
        (io, mode, info, user))
FORWARD(sndfile, SF_ERR_UNRECOGNISED_FORMAT, int, sf_error, (SNDFILE* file), (file))
FORWARD(sndfile, 0, int, sf_close, (SNDFILE* file), (file))
FORWARD(sndfile, 0, int, sf_command, (SNDFILE* file, int command, void* data, int size), (file, command, data, size))
FORWARD(sndfile, -1, sf_count_t, sf_readf_short, (SNDFILE* file, short* frames, sf_count_t count),
        (file, frames, count))
FORWARD(sndfile, -1, sf_count_t, sf_readf_float, (SNDFILE* file, float* frames, sf_count_t count),
        (file, frames, count))
FORWARD(sndfile, -1, sf_count_t, sf_writef_short, (SNDFILE* file, const short* frames, sf_count_t count),
        (file, frames, count))
FORWARD(sndfile, -1, sf_count_t, sf_seek, (SNDFILE* file, sf_count_t frames, int whence), (file, frames, whence))
FORWARD(sndfile, "libsndfile (not found)", const char*, sf_version_string, (void), ())

FORWARD(mpg123, nullptr, mpg123_handle*, mpg123_new, (const char* decoder, int* error), (decoder, error))
FORWARD(mpg123, MPG123_ERR, int, mpg123_param2, (mpg123_handle * handle, int type, long value, double fvalue),
        (handle, type, value, fvalue))
FORWARD(mpg123, MPG123_ERR, int, mpg123_open, (mpg123_handle * handle, const char* path), (handle, path))
FORWARD(mpg123, MPG123_ERR, int, mpg123_replace_reader_handle,
        (mpg123_handle * handle, mpg123_ssize_t (*read)(void*, void*, size_t), off_t (*seek)(void*, off_t, int),
         void (*cleanup)(void*)),
        (handle, read, seek, cleanup))
FORWARD(mpg123, MPG123_ERR, int, mpg123_open_handle, (mpg123_handle * handle, void* source), (handle, source))
FORWARD(mpg123, MPG123_ERR, int, mpg123_getformat, (mpg123_handle * handle, long* rate, int* channels, int* encoding),
        (handle, rate, channels, encoding))
FORWARD(mpg123, MPG123_ERR, int, mpg123_format_none, (mpg123_handle * handle), (handle))
FORWARD(mpg123, MPG123_ERR, int, mpg123_format, (mpg123_handle * handle, long rate, int channels, int encodings),
        (handle, rate, channels, encodings))
FORWARD(mpg123, MPG123_ERR, int, mpg123_scan, (mpg123_handle * handle), (handle))
FORWARD(mpg123, MPG123_ERR, off_t, mpg123_length, (mpg123_handle * handle), (handle))
FORWARD(mpg123, MPG123_ERR, int, mpg123_read, (mpg123_handle * handle, void* out, size_t size, size_t* done),
        (handle, out, size, done))
FORWARD(mpg123, MPG123_ERR, off_t, mpg123_seek, (mpg123_handle * handle, off_t frame, int whence), (handle, frame, whence))
FORWARD(mpg123, MPG123_ERR, int, mpg123_close, (mpg123_handle * handle), (handle))

extern "C" void mpg123_delete(mpg123_handle* handle) {
    // A void function has no failure value to give FORWARD, so the same lookup is written out. The
    // name stands here twice, as type and as string, and the two must stay equal.
    static auto* const real = mpg123().function<decltype(::mpg123_delete)>("mpg123_delete");
    // When the library did not load, mpg123_new returned null, so there is no handle to release
    // and nothing is left to do.
    if (real)
        real(handle);
}

// ALSA reports errors as negative errno values, so the fallbacks are negative too. This also keeps
// them apart from valid results of the calls that return frames: snd_pcm_writei giving 0 means
// nothing written, -ENODEV an error. snd_pcm_state returns an enumeration with no room for an
// errno and answers DISCONNECTED instead. A failed open leaves *pcm unwritten, so callers must
// check the result before using it.
FORWARD(alsa, -ENOENT, int, snd_pcm_open, (snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode),
        (pcm, name, stream, mode))
FORWARD(alsa, -ENODEV, int, snd_pcm_close, (snd_pcm_t* pcm), (pcm))
FORWARD(alsa, SND_PCM_STATE_DISCONNECTED, snd_pcm_state_t, snd_pcm_state, (snd_pcm_t* pcm), (pcm))
FORWARD(alsa, -ENODEV, int, snd_pcm_prepare, (snd_pcm_t* pcm), (pcm))
FORWARD(alsa, -ENODEV, int, snd_pcm_pause, (snd_pcm_t* pcm, int enable), (pcm, enable))
FORWARD(alsa, -ENODEV, int, snd_pcm_start, (snd_pcm_t* pcm), (pcm))
FORWARD(alsa, -ENODEV, int, snd_pcm_drop, (snd_pcm_t* pcm), (pcm))
FORWARD(alsa, -ENODEV, int, snd_pcm_delay, (snd_pcm_t* pcm, snd_pcm_sframes_t* frames), (pcm, frames))
FORWARD(alsa, -ENODEV, snd_pcm_sframes_t, snd_pcm_avail_update, (snd_pcm_t* pcm), (pcm))
FORWARD(alsa, -ENODEV, snd_pcm_sframes_t, snd_pcm_rewindable, (snd_pcm_t* pcm), (pcm))
FORWARD(alsa, -ENODEV, snd_pcm_sframes_t, snd_pcm_rewind, (snd_pcm_t* pcm, snd_pcm_uframes_t frames), (pcm, frames))
FORWARD(alsa, SND_PCM_TYPE_HW, snd_pcm_type_t, snd_pcm_type, (snd_pcm_t* pcm), (pcm))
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
FORWARD(alsa, -ENODEV, int, snd_pcm_hw_params_test_access,
        (snd_pcm_t* pcm, snd_pcm_hw_params_t* params, snd_pcm_access_t access), (pcm, params, access))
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
FORWARD(alsa, -ENODEV, int, snd_pcm_hw_params_get_period_size,
        (const snd_pcm_hw_params_t* params, snd_pcm_uframes_t* frames, int* dir), (params, frames, dir))

extern "C" void snd_pcm_hw_params_free(snd_pcm_hw_params_t* params) {
    static auto* const real = alsa().function<decltype(::snd_pcm_hw_params_free)>("snd_pcm_hw_params_free");
    // Without the library snd_pcm_hw_params_malloc returned -ENOMEM and allocated nothing, so
    // there is no block to free.
    if (real)
        real(params);
}
