// SPDX-License-Identifier: GPL-2.0-or-later
// Sound figures of the decoder module, loaded as the player loads it. Each is
// printed as a ratio to its goal; 1 or less meets it.
//
//   decode to WAV   decoding a 60 s Ogg Vorbis file to a WAV file (mode 1),
//                   against sndfile-convert of the same file: goal 1.2 times.
//   first buffer    from ESPlay to the first buffer at the output callback
//                   (mode 3): budget 30 ms.
//   status sound    the same from what PlayStatusSound runs on the window's
//                   player (Close of the sound still open, InputName, Open,
//                   InitStream, Play), through the player component: budget 30 ms.
//   player close    Close through the player component of a sound playing on
//                   the null device: budget 20 ms.
//   close           ESClose of a sound playing on ALSA's null device: budget 20 ms.
//   playing CPU     CPU time of playing a 10 s Ogg Vorbis file on the null
//                   device, per second of sound: goal 5 % of one core.
//   memory          growth of the peak resident size (VmHWM) while a
//                   10-minute file plays on the null device: goal 4 MiB.
//
// ALSA's null device takes samples as fast as they come instead of at the
// sound's pace, so a sound ends as soon as it is decoded: the CPU figure is
// the CPU time per second of sound, which is what a paced device would cost
// spread over the sound's length, and the null device's own wall time is
// printed beside it.
#include "sound/ElSounds.h"
#include "sound/statussound.h"
#include "tests/decoder/decodermodule.h"
#include "tests/decoder/soundfixtures.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(const char* figure, double measured, const char* unit, double goal) {
    std::printf("%-14s %10.3f %-3s goal %8.3f %-3s ratio %.3f\n", figure, measured, unit, goal, unit,
                measured / goal);
}

// A field of /proc/self/status, in KiB.
long statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One decoder instance playing one file.
class Player {
public:
    Player(const DecoderModule& es, const std::string& input, int outputMode)
        : es_(es), h_(es.ESInitModule()) {
        es_.ESSetInputName(h_, input.c_str());
        es_.ESSetOutputMode(h_, outputMode);
        es_.ESSetOutputDev(h_, "null");
    }
    ~Player() { es_.ESDeInitModule(h_); }
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    ESHandle handle() const { return h_; }

    bool start() const { return es_.ESOpen(h_) && es_.ESInitStream(h_) && es_.ESPlay(h_); }

    // Polls every `pollMs`; false when playing ended with an error.
    bool waitUntilStopped(int pollMs) const {
        while (es_.ESGetPlayerMode(h_) == ES_MODE_PLAYING)
            std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
        return es_.ESLastError(h_) == ES_ERR_NONE;
    }

    int32_t position() const {
        int32_t ms = 0;
        es_.ESGetPos(h_, &ms);
        return ms;
    }

private:
    const DecoderModule& es_;
    ESHandle h_;
};

// The moment the first buffer reached the output callback.
struct FirstBuffer {
    std::atomic<bool> seen = false;
    Clock::time_point at;

    static ESResult output(void*, int32_t, int32_t, int32_t, int32_t, void* user) {
        auto& self = *static_cast<FirstBuffer*>(user);
        if (!self.seen) {
            self.at = Clock::now();
            self.seen = true;
        }
        return 1;
    }
    static ESResult action(ESBool, void*) { return 1; }
};

bool runProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool benchMemory(const DecoderModule& es, const fs::path& dir) {
    const std::string long_ = (dir / "ten-minutes.flac").string();
    if (!writeTone(long_, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 44100 * 600, 3000))
        return false;
    Player player(es, long_, ES_OUTPUT_DEVICE);
    // Writing 5 to clear_refs starts the peak anew from the present size.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKiB("VmHWM");
    const auto started = Clock::now();
    if (!player.start() || !player.waitUntilStopped(10))
        return false;
    const double played = secondsSince(started);
    const double growthMiB = static_cast<double>(statusKiB("VmHWM") - before) / 1024;
    report("memory", growthMiB, "MiB", 4);
    std::printf("               (600 s of sound took %.2f s on the null device)\n", played);
    return true;
}

bool benchDecodeToWav(const DecoderModule& es, const std::string& ogg, const fs::path& dir) {
    const std::string byModule = (dir / "module.wav").string();
    const std::string byConvert = (dir / "convert.wav").string();
    std::vector<double> module, convert;
    for (int run = 0; run < 5; ++run) {
        auto started = Clock::now();
        {
            Player player(es, ogg, ES_OUTPUT_FILE);
            es.ESSetOutputName(player.handle(), byModule.c_str());
            if (!player.start() || !player.waitUntilStopped(1))
                return false;
        }
        module.push_back(secondsSince(started));
        started = Clock::now();
        if (!runProgram({"sndfile-convert", "-pcm16", ogg, byConvert}))
            return false;
        convert.push_back(secondsSince(started));
    }
    report("decode to WAV", median(module), "s", median(convert) * 1.2);
    return true;
}

bool benchFirstBuffer(const DecoderModule& es, const std::string& ogg) {
    std::vector<double> latencies;
    for (int run = 0; run < 15; ++run) {
        FirstBuffer first;
        Player player(es, ogg, ES_OUTPUT_CALLBACK);
        es.ESSetOutCB(player.handle(), &FirstBuffer::output, &FirstBuffer::action, &first);
        es.ESUseOutCB(player.handle(), 1);
        if (!es.ESOpen(player.handle()) || !es.ESInitStream(player.handle()))
            return false;
        const auto started = Clock::now();
        if (!es.ESPlay(player.handle()))
            return false;
        while (!first.seen)
            std::this_thread::yield();
        latencies.push_back(std::chrono::duration<double, std::milli>(first.at - started).count());
        es.ESClose(player.handle());
    }
    report("first buffer", median(latencies), "ms", 30);
    return true;
}

// The window's player, as start-up binds it, with its output going to the
// output events (mode 3) or to the null device.
struct WindowPlayer {
    TElPlayerMan manager;
    StatusSoundPlayer statusSound{manager};
    TElPlayer& player;
    std::atomic<bool> seen = false;
    Clock::time_point firstBuffer;

    explicit WindowPlayer(TElSOutputMode mode) : player((manager.GetPlayers().Add(), manager.GetPlayers().GetItems(0))) {
        player.SetPathToDLL(PAKVISTA_DECODER_PATH);
        player.Initialize();
        player.SetOutputMode(mode);
        player.SetOnOutputInit([](TElPlayer&, bool& success) { success = true; });
        player.SetOnOutputDone([](TElPlayer&, bool& success) { success = true; });
        player.SetOnOutput([this](TElPlayer&, void*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                  bool& success) {
            if (!seen) {
                firstBuffer = Clock::now();
                seen = true;
            }
            success = true;
        });
    }
};

bool benchStatusSound(const std::string& ogg) {
    WindowPlayer window(TElSOutputMode::omCallback);
    std::vector<double> latencies;
    for (int run = 0; run < 15; ++run) {
        window.seen = false;
        const auto started = Clock::now();
        window.statusSound.play(QString::fromStdString(ogg)); // closes the sound before, as a new status does
        while (!window.seen)
            std::this_thread::yield();
        latencies.push_back(std::chrono::duration<double, std::milli>(window.firstBuffer - started).count());
    }
    report("status sound", median(latencies), "ms", 30);
    return true;
}

bool benchPlayerClose(const std::string& longFile) {
    ::setenv("PAKVISTA_AUDIO_DEVICE", "null", 1);
    WindowPlayer window(TElSOutputMode::omMMSystem);
    TElPlayer& player = window.player;
    std::vector<double> closes;
    for (int run = 0; run < 15; ++run) {
        window.statusSound.play(QString::fromStdString(longFile));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto started = Clock::now();
        player.Close();
        closes.push_back(secondsSince(started) * 1000);
    }
    report("player close", median(closes), "ms", 20);
    return true;
}

bool benchClose(const DecoderModule& es, const std::string& longFile) {
    std::vector<double> closes;
    for (int run = 0; run < 15; ++run) {
        Player player(es, longFile, ES_OUTPUT_DEVICE);
        if (!player.start())
            return false;
        while (player.position() == 0)
            std::this_thread::yield();
        const auto started = Clock::now();
        if (!es.ESClose(player.handle()))
            return false;
        closes.push_back(secondsSince(started) * 1000);
    }
    report("close", median(closes), "ms", 20);
    return true;
}

bool benchPlayingCpu(const DecoderModule& es, const std::string& ogg) {
    Player player(es, ogg, ES_OUTPUT_DEVICE);
    const double cpuBefore = cpuSeconds();
    const auto started = Clock::now();
    if (!player.start() || !player.waitUntilStopped(10))
        return false;
    const double played = secondsSince(started);
    const double share = (cpuSeconds() - cpuBefore) / 10.0 * 100;
    report("playing CPU", share, "%", 5);
    std::printf("               (10 s of sound took %.3f s on the null device)\n", played);
    return true;
}

} // namespace

int main() {
    const DecoderModule es(PAKVISTA_DECODER_PATH);
    if (!es.isLoaded()) {
        std::fprintf(stderr, "bench_sound: %s\n", es.error().c_str());
        return 1;
    }
    char pattern[] = "/tmp/bench_sound.XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const fs::path dir(pattern);
    const std::string minute = (dir / "minute.ogg").string();
    const std::string tenSeconds = (dir / "ten-seconds.ogg").string();
    const int ogg = SF_FORMAT_OGG | SF_FORMAT_VORBIS;

    // Memory first, before the other runs raise the peak.
    const bool done = benchMemory(es, dir) && writeTone(minute, ogg, 44100, 44100 * 60) &&
                      writeTone(tenSeconds, ogg, 44100, 44100 * 10) && benchDecodeToWav(es, minute, dir) &&
                      benchFirstBuffer(es, tenSeconds) && benchStatusSound(tenSeconds) &&
                      benchClose(es, (dir / "ten-minutes.flac").string()) &&
                      benchPlayerClose((dir / "ten-minutes.flac").string()) && benchPlayingCpu(es, tenSeconds);
    fs::remove_all(dir);
    if (!done) {
        std::fprintf(stderr, "bench_sound: a run failed\n");
        return 1;
    }
    return 0;
}
