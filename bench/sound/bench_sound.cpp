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
//   memory          growth of the peak resident size (VmHWM) while a
//                   10-minute file is decoded to the output callbacks (at
//                   full speed): goal 4 MiB.
//   null CPU        the CPU time of a process that plays a 60 s sound on the
//                   null device (which the module paces at the sound's rate),
//                   per second: goal 1 % of one core; its wake-ups (the
//                   context switches of all its threads) a second beside it.
//
// The CPU and wake-up figures are measured as the playing process's own:
// bench_sound --play runs the module on the device in a process of its own,
// and the bench reads that process's CPU time (/proc/PID/stat) and its
// threads' voluntary and involuntary context switches (/proc/PID/task) over
// the sound, from its second second to its last, which holds on a busy
// machine. aplay on the same device and sound is measured the same way.
//
// On each paced sound server (tests/decoder/pulseserver.h) with a null sink,
// reached through ALSA's "default": a PulseAudio daemon, PipeWire through
// pipewire-alsa, PipeWire through pipewire-pulse; and a recorder of its
// sink, which places what reaches the sink in time (to within the few
// milliseconds the sink renders ahead):
//   first audio     ESPlay to the first sound at the sink: budget 30 ms.
//   silence         ESStop to the last sound at the sink: budget 20 ms.
//   volume          ESSetVolume(0) to the last sound at the sink: budget 100 ms.
//   2 s sound       the length of a 2 s sound at the sink, as its distance
//                   from 2 s: bound 1 %.
//   paced CPU       CPU time of the playing process over a 60 s sound on the
//                   server, per second: goal 1 % of one core.
//   wake-ups        its context switches a second over that sound, against
//                   1.5 times aplay's on the same server (aplay's figures
//                   are printed beside).
//   hung ESStop     ESStop of a sound whose server is stopped (SIGSTOP):
//                   budget 20 ms.
//   hung InitStream ESInitStream with the server stopped: budget 500 ms
//                   (it gives up with code 6).
//   vanished        the server killed while a sound plays, to the end of
//                   the sound with code 6: budget 200 ms.
//   program close   the real program under Xvfb, playing a status sound of
//                   the skin "Hibou" on a stopped server, from the click on
//                   its close button to its exit: budget 1 s. The bench runs
//                   itself under xvfb-run for it.
#include "sound/ElSounds.h"
#include "sound/statussound.h"
#include "tests/decoder/decodermodule.h"
#include "tests/decoder/pulseserver.h"
#include "tests/decoder/soundfixtures.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <glob.h>
#include <optional>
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

// Output callbacks that take every buffer.
ESResult takeBuffer(void*, int32_t, int32_t, int32_t, int32_t, void*) {
    return 1;
}
ESResult takeAction(ESBool, void*) {
    return 1;
}

bool benchMemory(const DecoderModule& es, const fs::path& dir) {
    const std::string long_ = (dir / "ten-minutes.flac").string();
    if (!writeTone(long_, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 44100 * 600, 3000))
        return false;
    Player player(es, long_, ES_OUTPUT_CALLBACK);
    es.ESSetOutCB(player.handle(), &takeBuffer, &takeAction, nullptr);
    es.ESUseOutCB(player.handle(), 1);
    // Writing 5 to clear_refs starts the peak anew from the present size.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKiB("VmHWM");
    const auto started = Clock::now();
    if (!player.start() || !player.waitUntilStopped(10))
        return false;
    const double played = secondsSince(started);
    const double growthMiB = static_cast<double>(statusKiB("VmHWM") - before) / 1024;
    report("memory", growthMiB, "MiB", 4);
    std::printf("               (600 s of sound took %.2f s to the callbacks)\n", played);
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

// What a process cost over a sound it plays: CPU time and context switches
// a second, from its second second to its last look.
struct ProcessCost {
    double cpuPercent = 0;
    double switchesPerSecond = 0;
    double seconds = 0;
};

// The CPU time (s) and the context switches of all the threads of `pid`.
std::optional<std::pair<double, long>> processCounters(pid_t pid) {
    std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(statFile, stat) || stat.rfind(')') == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long user = 0, system = 0;
    for (int i = 0; i < 13 && fields >> field; ++i)
        if (i == 11)
            user = std::stoul(field);
        else if (i == 12)
            system = std::stoul(field);
    long switches = 0;
    glob_t tasks{};
    if (glob(("/proc/" + std::to_string(pid) + "/task/*/status").c_str(), 0, nullptr, &tasks) == 0) {
        for (size_t i = 0; i < tasks.gl_pathc; ++i) {
            std::ifstream status(tasks.gl_pathv[i]);
            for (std::string line; std::getline(status, line);)
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                    switches += std::stol(line.substr(line.find(':') + 1));
        }
    }
    globfree(&tasks);
    return std::pair{static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK)), switches};
}

// Runs `arguments` to its end and measures it; nullopt when it failed.
std::optional<ProcessCost> measureProcess(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return std::nullopt;
    const auto started = Clock::now();
    std::optional<std::pair<Clock::time_point, std::pair<double, long>>> first, last;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() - started >= std::chrono::seconds(1))
            if (const auto counters = processCounters(pid)) {
                if (!first)
                    first = {Clock::now(), *counters};
                last = {Clock::now(), *counters};
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !first || last->first <= first->first)
        return std::nullopt;
    ProcessCost cost;
    cost.seconds = std::chrono::duration<double>(last->first - first->first).count();
    cost.cpuPercent = (last->second.first - first->second.first) / cost.seconds * 100;
    cost.switchesPerSecond = static_cast<double>(last->second.second - first->second.second) / cost.seconds;
    return cost;
}

// The module playing `file` on `device` in a process of its own (--play).
std::optional<ProcessCost> measureModule(const char* self, const std::string& device, const std::string& file) {
    return measureProcess({self, "--play", device, file});
}

bool benchNullCpu(const char* self, const std::string& minute) {
    const std::optional<ProcessCost> cost = measureModule(self, "null", minute);
    if (!cost)
        return false;
    report("null CPU", cost->cpuPercent, "%", 1);
    std::printf("               (%.1f wake-ups a second over %.0f s of the sound)\n", cost->switchesPerSecond,
                cost->seconds);
    return true;
}

// Plays `file` on `device` to its end: bench_sound --play.
int playToTheEnd(const std::string& device, const std::string& file) {
    const DecoderModule es(PAKVISTA_DECODER_PATH);
    if (!es.isLoaded())
        return 1;
    const ESHandle h = es.ESInitModule();
    es.ESSetInputName(h, file.c_str());
    es.ESSetOutputDev(h, device.c_str());
    if (!es.ESOpen(h) || !es.ESInitStream(h) || !es.ESPlay(h))
        return 1;
    while (es.ESGetPlayerMode(h) == ES_MODE_PLAYING)
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int error = es.ESLastError(h);
    es.ESDeInitModule(h);
    return error == ES_ERR_NONE ? 0 : 1;
}

} // namespace

// ---------------------------------------------------------------------------
// On the paced server

constexpr int pacedRate = 44100;

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// One instance on the server's sink, through ALSA's "default".
class PacedPlayer {
public:
    PacedPlayer(const DecoderModule& es, const std::string& input) : es_(es), h_(es.ESInitModule()) {
        es_.ESSetInputName(h_, input.c_str());
        es_.ESSetOutputDev(h_, "default");
    }
    ~PacedPlayer() { es_.ESDeInitModule(h_); }
    PacedPlayer(const PacedPlayer&) = delete;
    PacedPlayer& operator=(const PacedPlayer&) = delete;

    ESHandle handle() const { return h_; }
    bool ready() const { return es_.ESOpen(h_) && es_.ESInitStream(h_); }
    // Looks every `pollMs`.
    void waitWhilePlaying(int pollMs = 5) const {
        while (es_.ESGetPlayerMode(h_) == ES_MODE_PLAYING)
            std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }

private:
    const DecoderModule& es_;
    ESHandle h_;
};

// Waits until `recorder` shows sound from frame `from` on; its first frame, or -1.
int64_t waitForSound(const pulsetest::SinkRecorder& recorder, int64_t from) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        const int64_t first = pulsetest::firstLoudFrame(recorder.samples(from), 2);
        if (first >= 0)
            return from + first;
        if (Clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The moment the sink last had sound within `ms` after `moment`.
std::optional<double> lastSoundAfter(const pulsetest::SinkRecorder& recorder, Clock::time_point moment, int ms) {
    if (!recorder.waitPast(moment, ms, 10000))
        return std::nullopt;
    const int64_t from = recorder.frameAt(moment);
    std::vector<int16_t> after = recorder.samples(from);
    after.resize(std::min(after.size(), static_cast<size_t>(pacedRate * ms / 1000 * 2)));
    const int64_t last = pulsetest::lastLoudFrame(after, 2);
    return last < 0 ? 0.0 : msBetween(moment, recorder.timeOf(from + last));
}

bool benchFirstAudio(const DecoderModule& es, pulsetest::SinkRecorder& recorder, const std::string& tone) {
    std::vector<double> latencies;
    for (int run = 0; run < 11; ++run) {
        PacedPlayer player(es, tone);
        if (!player.ready())
            return false;
        const int64_t before = recorder.frames();
        const auto called = Clock::now();
        if (!es.ESPlay(player.handle()))
            return false;
        const int64_t first = waitForSound(recorder, before);
        if (first < 0)
            return false;
        latencies.push_back(msBetween(called, recorder.timeOf(first)));
        es.ESStop(player.handle());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    report("first audio", median(latencies), "ms", 30);
    return true;
}

// A control made while the tone plays: the last sound at the sink after it.
bool benchHeardAfter(const DecoderModule& es, pulsetest::SinkRecorder& recorder, const std::string& tone,
                     const char* figure, double budget, const std::function<void(ESHandle)>& control) {
    std::vector<double> latencies;
    for (int run = 0; run < 11; ++run) {
        PacedPlayer player(es, tone);
        const int64_t before = recorder.frames();
        if (!player.ready() || !es.ESPlay(player.handle()) || waitForSound(recorder, before) < 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const auto called = Clock::now();
        control(player.handle());
        const std::optional<double> heard = lastSoundAfter(recorder, called, 1000);
        if (!heard)
            return false;
        latencies.push_back(*heard);
        es.ESStop(player.handle());
    }
    report(figure, median(latencies), "ms", budget);
    std::printf("               (longest of %zu: %.1f ms)\n", latencies.size(),
                *std::max_element(latencies.begin(), latencies.end()));
    return true;
}

bool benchLength(const DecoderModule& es, pulsetest::SinkRecorder& recorder, const std::string& twoSeconds) {
    std::vector<double> errors;
    for (int run = 0; run < 5; ++run) {
        PacedPlayer player(es, twoSeconds);
        const int64_t before = recorder.frames();
        if (!player.ready() || !es.ESPlay(player.handle()))
            return false;
        player.waitWhilePlaying();
        if (es.ESLastError(player.handle()) != ES_ERR_NONE || !recorder.waitPast(Clock::now(), 300, 10000))
            return false;
        const std::vector<int16_t> heard = recorder.samples(before);
        const int64_t first = pulsetest::firstLoudFrame(heard, 2);
        const int64_t last = pulsetest::lastLoudFrame(heard, 2);
        if (first < 0)
            return false;
        errors.push_back(std::abs(static_cast<double>(last + 1 - first) / (2.0 * pacedRate) - 1) * 100);
    }
    report("2 s sound", median(errors), "%", 1);
    std::printf("               (off by %.3f %% at most)\n", *std::max_element(errors.begin(), errors.end()));
    return true;
}

// The module and aplay, each over the 60 s sound on the server's "default".
bool benchPacedCost(const char* self, const std::string& minute) {
    const std::optional<ProcessCost> module = measureModule(self, "default", minute);
    const std::optional<ProcessCost> aplay = measureProcess({"aplay", "-q", "-D", "default", minute});
    if (!module || !aplay)
        return false;
    report("paced CPU", module->cpuPercent, "%", 1);
    report("wake-ups", module->switchesPerSecond, "/s", aplay->switchesPerSecond * 1.5);
    std::printf("               (aplay: %.2f %% of a core, %.1f wake-ups a second)\n", aplay->cpuPercent,
                aplay->switchesPerSecond);
    return true;
}

// The server stopped while a sound plays, then let go on, and the module's
// threads given the time to end.
bool benchHung(const DecoderModule& es, pulsetest::PulseServer& server, pulsetest::SinkRecorder& recorder,
               const std::string& tone) {
    std::vector<double> stops;
    std::vector<double> inits;
    int openedHung = 0;
    for (int run = 0; run < 5; ++run) {
        {
            PacedPlayer player(es, tone);
            const int64_t before = recorder.frames();
            if (!player.ready() || !es.ESPlay(player.handle()) || waitForSound(recorder, before) < 0)
                return false;
            server.hang();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto called = Clock::now();
            es.ESStop(player.handle());
            stops.push_back(msBetween(called, Clock::now()));
        }
        {
            PacedPlayer player(es, tone);
            if (!es.ESOpen(player.handle()))
                return false;
            const auto called = Clock::now();
            const bool ready = es.ESInitStream(player.handle());
            inits.push_back(msBetween(called, Clock::now()));
            // pipewire-alsa opens a device without waiting for its server.
            if (!ready && es.ESLastError(player.handle()) != ES_ERR_OUTPUT)
                return false;
            openedHung += ready ? 1 : 0;
        }
        server.resume();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    report("hung ESStop", median(stops), "ms", 20);
    std::printf("               (longest of %zu: %.1f ms)\n", stops.size(), *std::max_element(stops.begin(), stops.end()));
    report("hung InitStream", median(inits), "ms", 500);
    if (openedHung > 0)
        std::printf("               (%d of %zu opened the device without the server)\n", openedHung, inits.size());
    return true;
}

bool benchVanished(const DecoderModule& es, pulsetest::PulseServer& server, const std::string& tone) {
    std::vector<double> ends;
    for (int run = 0; run < 5; ++run) {
        if (!server.isRunning() && !server.start())
            return false;
        pulsetest::SinkRecorder recorder(server);
        PacedPlayer player(es, tone);
        if (!recorder.waitForFrames(pacedRate / 10, 10000) || !player.ready() || !es.ESPlay(player.handle()) ||
            waitForSound(recorder, 0) < 0)
            return false;
        const auto killed = Clock::now();
        server.vanish();
        player.waitWhilePlaying();
        ends.push_back(msBetween(killed, Clock::now()));
        if (es.ESLastError(player.handle()) != ES_ERR_OUTPUT)
            return false;
    }
    report("vanished", median(ends), "ms", 200);
    return server.start();
}

// The program's close with a hung server, on the X server xvfb-run gives:
// the median of a few runs, in milliseconds, printed on the last line.
int measureProgramClose(const char* self);

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--program-close")
        return measureProgramClose(argv[0]);
    if (argc == 4 && std::string(argv[1]) == "--play")
        return playToTheEnd(argv[2], argv[3]);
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
    const std::string pacedTone = (dir / "paced-tone.wav").string();
    const std::string pacedTwo = (dir / "paced-two.wav").string();
    const std::string pacedMinute = (dir / "paced-minute.wav").string(); // aplay plays WAV
    const int ogg = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    const int wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

    // Memory first, before the other runs raise the peak.
    bool done = benchMemory(es, dir) && writeTone(minute, ogg, 44100, 44100 * 60) &&
                writeTone(tenSeconds, ogg, 44100, 44100 * 10) && benchDecodeToWav(es, minute, dir) &&
                benchFirstBuffer(es, tenSeconds) && benchStatusSound(tenSeconds) &&
                benchClose(es, (dir / "ten-minutes.flac").string()) &&
                benchPlayerClose((dir / "ten-minutes.flac").string()) &&
                writeTone(pacedTone, wav, pacedRate, pacedRate * 5) && writeTone(pacedTwo, wav, pacedRate, pacedRate * 2) &&
                writeTone(pacedMinute, wav, pacedRate, pacedRate * 60) && benchNullCpu(argv[0], pacedMinute);
    // Each server in turn; ALSA reads its configuration again when
    // ALSA_CONFIG_PATH names another.
    for (const pulsetest::Route route :
         {pulsetest::Route::PulseAudio, pulsetest::Route::PipeWireAlsa, pulsetest::Route::PipeWirePulse}) {
        if (!done)
            break;
        std::printf("-- on a paced sound server: %s\n", pulsetest::routeName(route));
        pulsetest::PulseServer server({}, {}, route);
        if (!server.isRunning()) {
            std::fprintf(stderr, "bench_sound: %s\n", server.error().c_str());
            done = false;
            break;
        }
        server.useInThisProcess();
        // A recorder that looks every 5 ms on every server: PipeWire's graph
        // then cycles every 256 frames (5.8 ms) while it records.
        auto recorder = std::make_unique<pulsetest::SinkRecorder>(server, 5);
        done = recorder->waitForFrames(pacedRate / 10, 10000) && benchFirstAudio(es, *recorder, pacedTone) &&
               benchHeardAfter(es, *recorder, pacedTone, "silence", 20, [&](ESHandle h) { es.ESStop(h); }) &&
               benchHeardAfter(es, *recorder, pacedTone, "volume", 100,
                               [&](ESHandle h) { es.ESSetVolume(h, 0); }) &&
               benchLength(es, *recorder, pacedTwo) && benchHung(es, server, *recorder, pacedTone);
        recorder.reset();
        done = done && benchVanished(es, server, pacedTone) && benchPacedCost(argv[0], pacedMinute);
    }
    fs::remove_all(dir);
    if (!done) {
        std::fprintf(stderr, "bench_sound: a run failed\n");
        return 1;
    }
    // The program's close, under an X server of its own.
    const std::string xvfb = pulsetest::findProgram("xvfb-run");
    if (xvfb.empty()) {
        std::fprintf(stderr, "bench_sound: xvfb-run is missing, no program close figure\n");
        return 1;
    }
    const std::string command = xvfb + " -a -s '-screen 0 1024x768x24 -nolisten tcp' '" + argv[0] + "' --program-close";
    FILE* child = popen(command.c_str(), "r");
    if (!child)
        return 1;
    char line[256];
    double closeMs = -1;
    while (std::fgets(line, sizeof line, child))
        std::sscanf(line, "close %lf", &closeMs);
    if (pclose(child) != 0 || closeMs < 0) {
        std::fprintf(stderr, "bench_sound: the program close run failed\n");
        return 1;
    }
    report("program close", closeMs, "ms", 1000);
    return 0;
}
