// SPDX-License-Identifier: GPL-2.0-or-later
// An ALSA playback device with one sample rate only, as a "hw:" device of a
// sound card is: 16-bit interleaved frames at the rate its configuration
// names, nothing else. It takes frames as fast as they come and appends them
// to a file, so that a test can tell what a player handed over and at which
// pitch it will be heard.
//
//   pcm_type.pakvista_fixedrate { lib "/path/to/this/library.so" }
//   pcm.fixedrate { type pakvista_fixedrate rate 48000 file "/tmp/played.raw" }
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

struct FixedRate {
    snd_pcm_ioplug_t io{};
    int wakeFd = -1;
    int file = -1;
    snd_pcm_uframes_t taken = 0; // frames taken since the last prepare
};

FixedRate& of(snd_pcm_ioplug_t* io) {
    return *static_cast<FixedRate*>(io->private_data);
}

int start(snd_pcm_ioplug_t*) {
    return 0;
}

int stop(snd_pcm_ioplug_t*) {
    return 0;
}

int prepare(snd_pcm_ioplug_t* io) {
    of(io).taken = 0;
    return 0;
}

// Every frame handed over is taken at once: the position is where the
// application stands.
snd_pcm_sframes_t pointer(snd_pcm_ioplug_t* io) {
    return static_cast<snd_pcm_sframes_t>(of(io).taken);
}

snd_pcm_sframes_t transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                           snd_pcm_uframes_t size) {
    FixedRate& self = of(io);
    const auto frameBytes = static_cast<size_t>(io->channels) * 2;
    const char* bytes = static_cast<const char*>(areas[0].addr) + (areas[0].first + areas[0].step * offset) / 8;
    size_t left = size * frameBytes;
    while (left > 0) {
        const ssize_t put = write(self.file, bytes, left);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return -EIO;
        bytes += put;
        left -= static_cast<size_t>(put);
    }
    self.taken += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

int closeDevice(snd_pcm_ioplug_t* io) {
    FixedRate* self = &of(io);
    close(self->wakeFd);
    close(self->file);
    delete self;
    return 0;
}

const snd_pcm_ioplug_callback_t callbacks = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = start;
    c.stop = stop;
    c.pointer = pointer;
    c.transfer = transfer;
    c.close = closeDevice;
    c.prepare = prepare;
    return c;
}();

} // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(pakvista_fixedrate) {
    (void)root;
    if (stream != SND_PCM_STREAM_PLAYBACK)
        return -EINVAL;
    long rate = 48000;
    std::string path;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* node = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(node, &id) < 0)
            continue;
        if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 || std::strcmp(id, "hint") == 0)
            continue;
        if (std::strcmp(id, "rate") == 0 && snd_config_get_integer(node, &rate) >= 0)
            continue;
        const char* text = nullptr;
        if (std::strcmp(id, "file") == 0 && snd_config_get_string(node, &text) >= 0) {
            path = text;
            continue;
        }
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }
    if (path.empty() || rate <= 0)
        return -EINVAL;

    auto* self = new FixedRate;
    self->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    self->file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    self->io.version = SND_PCM_IOPLUG_VERSION;
    self->io.name = "PakVista test device with one rate";
    self->io.callback = &callbacks;
    self->io.private_data = self;
    self->io.poll_fd = self->wakeFd; // always writable
    self->io.poll_events = POLLOUT;
    self->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
    // A local buffer stands for the card's, so that ALSA's converters, which
    // write into the device's buffer, can sit in front.
    self->io.mmap_rw = 1;
    if (self->wakeFd < 0 || self->file < 0) {
        close(self->wakeFd);
        close(self->file);
        delete self;
        return -ENOMEM;
    }
    int err = snd_pcm_ioplug_create(&self->io, name, stream, mode);
    if (err < 0) {
        close(self->wakeFd);
        close(self->file);
        delete self;
        return err;
    }
    const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_ACCESS_MMAP_INTERLEAVED};
    const unsigned formats[] = {SND_PCM_FORMAT_S16_LE};
    const auto fixed = static_cast<unsigned>(rate);
    if ((err = snd_pcm_ioplug_set_param_list(&self->io, SND_PCM_IOPLUG_HW_ACCESS, 2, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(&self->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&self->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&self->io, SND_PCM_IOPLUG_HW_RATE, fixed, fixed)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&self->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 128, 1 << 20)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&self->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 256, 4 << 20)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(&self->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0) {
        snd_pcm_ioplug_delete(&self->io);
        return err;
    }
    *pcmp = self->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(pakvista_fixedrate)

} // extern "C"
