// SPDX-License-Identifier: GPL-2.0-or-later
// pakvista-jingles OUTPUT_FOLDER: writes the built-in status jingles, one
// short Ogg Vorbis file per status key ("wait.ogg", "noweb.ogg", ...).
//
// Each jingle is a few soft bell-like notes: a sine with a little of its
// second and third harmonics under a short attack and an exponential decay,
// each note ringing on under the next one. Rising figures for good news,
// falling ones for bad news.
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int kSampleRate = 22050;
constexpr double kRing = 0.25; // seconds a note rings on after the next starts

struct Note {
    int midi;        // 69 is A4 (440 Hz)
    double duration; // seconds until the next note starts
};

struct Jingle {
    const char* name;
    std::vector<Note> notes;
};

const std::vector<Jingle> kJingles = {
    {"wait", {{76, 0.14}, {79, 0.22}}},                          // E5 G5: a light "one moment"
    {"noweb", {{69, 0.2}, {65, 0.2}, {62, 0.3}}},                // A4 F4 D4: falling minor
    {"badpass", {{64, 0.15}, {64, 0.15}, {60, 0.3}}},            // E4 E4 C4: "try again"
    {"nolien", {{74, 0.16}, {71, 0.16}, {67, 0.3}}},             // D5 B4 G4: falling
    {"oklien", {{72, 0.12}, {76, 0.12}, {79, 0.3}}},             // C5 E5 G5: rising major
    {"nochange", {{72, 0.2}}},                                   // C5: a single calm note
    {"change", {{72, 0.1}, {79, 0.1}, {84, 0.35}}},              // C5 G5 C6: bright leap
    {"okcolis", {{72, 0.12}, {76, 0.12}, {79, 0.12}, {84, 0.5}}}, // C5 E5 G5 C6: fanfare
    {"undon", {{79, 0.14}, {76, 0.14}, {72, 0.35}}},             // G5 E5 C5: settling down
};

std::vector<float> render(const Jingle& jingle) {
    double total = 0;
    for (const Note& note : jingle.notes)
        total += note.duration;
    std::vector<float> samples(static_cast<std::size_t>((total + kRing) * kSampleRate), 0.0f);

    double start = 0;
    for (const Note& note : jingle.notes) {
        const double frequency = 440.0 * std::pow(2.0, (note.midi - 69) / 12.0);
        const double length = note.duration + kRing;
        const auto first = static_cast<std::size_t>(start * kSampleRate);
        const auto count = static_cast<std::size_t>(length * kSampleRate);
        for (std::size_t i = 0; i < count && first + i < samples.size(); ++i) {
            const double t = static_cast<double>(i) / kSampleRate;
            const double attack = std::min(1.0, t / 0.008);
            const double release = std::min(1.0, (length - t) / 0.02); // no click at the end
            const double envelope = attack * release * std::exp(-t * 5.0 / length);
            const double phase = 2 * std::numbers::pi * frequency * t;
            const double tone = std::sin(phase) + 0.25 * std::sin(2 * phase) + 0.08 * std::sin(3 * phase);
            samples[first + i] += static_cast<float>(0.3 * envelope * tone);
        }
        start += note.duration;
    }
    return samples;
}

bool write(const std::string& path, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "pakvista-jingles: %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    double quality = 0.3; // small files; these are short soft tones
    sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
    const auto frames = static_cast<sf_count_t>(samples.size());
    const bool written = sf_writef_float(file, samples.data(), frames) == frames;
    if (!written)
        std::fprintf(stderr, "pakvista-jingles: %s: %s\n", path.c_str(), sf_strerror(file));
    return sf_close(file) == 0 && written;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pakvista-jingles OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    for (const Jingle& jingle : kJingles)
        if (!write(folder + "/" + jingle.name + ".ogg", render(jingle)))
            return 1;
    return 0;
}
