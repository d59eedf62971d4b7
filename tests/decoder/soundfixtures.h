// SPDX-License-Identifier: GPL-2.0-or-later
// Sound files made on the spot with libsndfile: a known tone in any format
// libsndfile writes, and whole files read back as 16-bit samples.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

struct Sound {
    int sampleRate = 0;
    int channels = 0;
    std::vector<int16_t> samples; // interleaved

    int64_t frames() const { return channels ? static_cast<int64_t>(samples.size()) / channels : 0; }
};

// The test tone, stereo: 440 Hz left and 660 Hz right, swelling twice a
// second so that a dropped or repeated stretch shows. `amplitude` 0 gives
// silence.
inline int16_t toneSample(int64_t frame, int channel, int sampleRate, double amplitude = 12000) {
    const double t = static_cast<double>(frame) / sampleRate;
    const double frequency = channel == 0 ? 440 : 660;
    const double swell = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 2 * t);
    return static_cast<int16_t>(
        std::lround(amplitude * swell * std::sin(2 * std::numbers::pi * frequency * t)));
}

inline Sound tone(int sampleRate, int64_t frames) {
    Sound sound{sampleRate, 2, {}};
    sound.samples.reserve(static_cast<size_t>(frames * 2));
    for (int64_t frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < 2; ++channel)
            sound.samples.push_back(toneSample(frame, channel, sampleRate));
    return sound;
}

// Writes `frames` frames of the stereo tone in `format` (SF_FORMAT_*), a
// second at a time; false when libsndfile refuses.
inline bool writeTone(const std::string& path, int format, int sampleRate, int64_t frames,
                      double amplitude = 12000) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    // libsndfile 1.2.0 garbles 16-bit samples written to MP3; floats come through.
    const bool asFloat = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
    std::vector<int16_t> chunk;
    std::vector<float> floats;
    bool written = true;
    for (int64_t start = 0; written && start < frames; start += sampleRate) {
        const int64_t count = std::min<int64_t>(sampleRate, frames - start);
        chunk.clear();
        for (int64_t frame = start; frame < start + count; ++frame)
            for (int channel = 0; channel < 2; ++channel)
                chunk.push_back(toneSample(frame, channel, sampleRate, amplitude));
        if (asFloat) {
            floats.assign(chunk.begin(), chunk.end());
            for (float& sample : floats)
                sample /= 32768;
            written = sf_writef_float(file, floats.data(), count) == count;
        } else {
            written = sf_writef_short(file, chunk.data(), count) == count;
        }
    }
    return sf_close(file) == 0 && written;
}

// The whole sound as libsndfile decodes it; no samples when it cannot.
inline Sound readSound(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return {};
    Sound sound{info.samplerate, info.channels, {}};
    std::vector<int16_t> chunk(static_cast<size_t>(4096 * info.channels));
    for (sf_count_t got; (got = sf_readf_short(file, chunk.data(), 4096)) > 0;)
        sound.samples.insert(sound.samples.end(), chunk.begin(), chunk.begin() + got * info.channels);
    sf_close(file);
    return sound;
}
