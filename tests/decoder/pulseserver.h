// SPDX-License-Identifier: GPL-2.0-or-later
// A sound server of the test's own, with a null sink that takes sound at the
// pace of the clock as a desktop's server does, and a recorder of that sink's
// monitor that tells what reached the server and when.
//
// PulseServer starts a server that speaks PulseAudio's protocol, which the
// recorder and the tools (pactl, parec) use, on one of the routes ALSA's
// "default" takes on a desktop (Route):
// - a PulseAudio daemon (no session bus, no default script), reached through
//   ALSA's pulse plugin;
// - PipeWire as Debian 12's desktops run it: pipewire, wireplumber and
//   pipewire-pulse on a runtime folder and a session bus (dbus-daemon) of
//   their own, the sink a support.null-audio-sink node paced by its own
//   timer, the graph at the sink's rate; reached through pipewire-alsa's
//   ALSA plugin, or through the pulse plugin and pipewire-pulse.
// Its files are in a temporary folder. It points this process's ALSA
// "default" at the server through a private ALSA configuration
// (ALSA_CONFIG_PATH), which also keeps "null" and "plug"; environment()
// gives the same settings for a program the test starts. The daemons end
// with the object, and with the test process if that dies first (they are
// killed with their parent). hang() stops them (SIGSTOP): a hung server;
// resume() lets them go on; vanish() ends them at once (SIGKILL): a vanished
// server, which start() brings back.
//
// SinkRecorder records the sink's monitor with parec, in the sink's format,
// and stamps what arrives with the steady clock, so that a recorded frame can
// be placed in time (timeOf) and a moment in the recording (frameAt).
//
// Plain C++ and POSIX, for the tests and the benchmarks alike.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace pulsetest {

using Clock = std::chrono::steady_clock;
using Environment = std::vector<std::pair<std::string, std::string>>;

// The full path of a program found in PATH; empty when there is none.
inline std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// This process's environment with `changes` applied (an empty value removes
// the variable).
inline std::vector<std::string> environmentWith(const Environment& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string line = *entry;
        const std::string name = line.substr(0, line.find('='));
        const bool changed = std::any_of(changes.begin(), changes.end(),
                                         [&](const auto& change) { return change.first == name; });
        if (!changed)
            result.push_back(line);
    }
    for (const auto& [name, value] : changes)
        if (!value.empty())
            result.push_back(name + "=" + value);
    return result;
}

// Starts `program` with `arguments` and the environment changed by `changes`,
// its standard output to `outputFd` (or /dev/null when -1) and its standard
// error to the file `errorPath`. The child is killed when this process dies.
// Returns its pid, or -1.
inline pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
                   const Environment& changes, int outputFd, const std::string& errorPath) {
    // Everything the child needs is built before fork(): between fork() and
    // exec only async-signal-safe calls may run in a process with threads.
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environmentWith(changes);
    std::vector<char*> envp;
    for (std::string& line : env)
        envp.push_back(line.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
    const int null = open("/dev/null", O_RDWR);
    const int error = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(null, STDIN_FILENO);
    dup2(outputFd >= 0 ? outputFd : null, STDOUT_FILENO);
    dup2(error >= 0 ? error : null, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
}

// Waits for `pid` to end, at most `limitMs`; true when it did (and was reaped).
inline bool waitForExit(pid_t pid, int limitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        const pid_t ended = waitpid(pid, nullptr, WNOHANG);
        if (ended == pid || (ended < 0 && errno == ECHILD))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Ends a child for good: resumed if stopped, asked to end, killed after
// `graceMs`, and reaped.
inline void endChild(pid_t pid, int graceMs) {
    if (pid <= 0)
        return;
    kill(pid, SIGCONT);
    kill(pid, SIGTERM);
    if (!waitForExit(pid, graceMs)) {
        kill(pid, SIGKILL);
        waitForExit(pid, 10000);
    }
}

struct SinkFormat {
    int rate = 44100;
    int channels = 2;
};

// How ALSA's "default" reaches the server.
enum class Route {
    PulseAudio,    // the pulse plugin, a PulseAudio daemon
    PipeWireAlsa,  // pipewire-alsa's plugin, PipeWire
    PipeWirePulse, // the pulse plugin, PipeWire's pipewire-pulse
};

inline const char* routeName(Route route) {
    switch (route) {
    case Route::PulseAudio:
        return "PulseAudio";
    case Route::PipeWireAlsa:
        return "PipeWire through pipewire-alsa";
    case Route::PipeWirePulse:
        return "PipeWire through pipewire-pulse";
    }
    return "";
}

// pipewire-alsa's ALSA plugin: the package's, or the copy scripts/common.sh
// unpacks (the package conflicts with pulseaudio's), as the build found it.
inline std::string pipewireAlsaPlugin() {
#ifdef PAKVISTA_PIPEWIRE_ALSA_PLUGIN
    return PAKVISTA_PIPEWIRE_ALSA_PLUGIN;
#else
    return {};
#endif
}

class PulseServer {
public:
    static constexpr const char* sinkName = "pakvista";

    // `alsaDevices`: more ALSA configuration for the devices a test needs;
    // "@FOLDER@" in it stands for folder().
    explicit PulseServer(SinkFormat format = {}, std::string alsaDevices = {}, Route route = Route::PulseAudio)
        : format_(format), alsaDevices_(std::move(alsaDevices)), route_(route) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pakvista-pulse.XXXXXX";
        if (!mkdtemp(pattern.data())) {
            error_ = "cannot make a temporary folder";
            return;
        }
        dir_ = pattern;
        start();
    }

    ~PulseServer() {
        stopDaemons();
        endChild(busPid_, 5000);
        std::error_code ignored;
        if (!dir_.empty())
            std::filesystem::remove_all(dir_, ignored);
    }

    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool isRunning() const { return pid_ > 0 && error_.empty(); }
    Route route() const { return route_; }
    bool isPipeWire() const { return route_ != Route::PulseAudio; }
    // Why the daemon is not running, with the end of its log.
    std::string error() const { return error_.empty() ? std::string() : error_ + "\n" + log(); }
    pid_t pid() const { return pid_; }
    const std::string& folder() const { return dir_; }
    SinkFormat format() const { return format_; }
    std::string serverAddress() const { return "unix:" + socketPath(); }
    std::string monitor() const { return std::string(sinkName) + ".monitor"; }
    std::string log() const {
        std::string text;
        const int fd = ::open((dir_ + "/daemon.log").c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[4096];
        for (ssize_t got; fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(got));
        if (fd >= 0)
            close(fd);
        return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
    }

    // What a client of this server needs in its environment: the server, a
    // client configuration that never starts a daemon of its own, a cookie
    // of its own, and the ALSA configuration.
    Environment environment() const {
        return {{"PULSE_SERVER", serverAddress()},
                {"PULSE_CLIENTCONFIG", dir_ + "/client.conf"},
                {"PULSE_COOKIE", dir_ + "/client-cookie"},
                {"ALSA_CONFIG_PATH", dir_ + "/asound.conf"},
                {"PIPEWIRE_RUNTIME_DIR", isPipeWire() ? dir_ + "/runtime" : std::string()},
                {"PIPEWIRE_REMOTE", ""}};
    }
    // Sets environment() in this process: call it before the first use of ALSA.
    void useInThisProcess() const {
        for (const auto& [name, value] : environment())
            setenv(name.c_str(), value.c_str(), 1);
    }

    void hang() const {
        for (const pid_t pid : daemons())
            kill(pid, SIGSTOP);
    }
    void resume() const {
        for (const pid_t pid : daemons())
            kill(pid, SIGCONT);
    }
    // Kills the daemons at once (SIGKILL); start() brings new ones on the same sockets.
    void vanish() {
        for (const pid_t pid : daemons())
            kill(pid, SIGKILL);
        for (const pid_t pid : daemons())
            waitForExit(pid, 10000);
        pid_ = pipewirePid_ = sessionPid_ = -1;
    }

    // Starts the server (again) and waits until it answers on its socket
    // with its sink ready as the default one.
    bool start() {
        if (dir_.empty())
            return false;
        error_.clear();
        if (!writeFiles())
            return fail("cannot write the configuration files");
        return isPipeWire() ? startPipeWire() : startPulseAudio();
    }

    // Runs a PulseAudio tool (pactl, ...) against the server; its output, or
    // nothing when it failed.
    std::optional<std::string> tool(const std::string& name, const std::vector<std::string>& arguments) const {
        const std::string program = findProgram(name);
        int fds[2];
        if (program.empty() || pipe2(fds, O_CLOEXEC) != 0)
            return std::nullopt;
        const pid_t pid = spawn(program, arguments, environment(), fds[1], dir_ + "/tools.log");
        close(fds[1]);
        std::string output;
        char buffer[4096];
        for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR);)
            if (got > 0)
                output.append(buffer, static_cast<size_t>(got));
        close(fds[0]);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return std::nullopt;
        return output;
    }

    // How many streams play on the server now; -1 when it does not answer.
    int streams() const {
        const auto listed = tool("pactl", {"list", "short", "sink-inputs"});
        if (!listed)
            return -1;
        return static_cast<int>(std::count(listed->begin(), listed->end(), '\n'));
    }

private:
    std::string socketPath() const {
        // pipewire-pulse makes its socket where PULSE_RUNTIME_PATH says.
        return isPipeWire() ? dir_ + "/runtime/native" : dir_ + "/native";
    }

    bool fail(const std::string& why) {
        error_ = why;
        return false;
    }

    std::vector<pid_t> daemons() const {
        std::vector<pid_t> running;
        for (const pid_t pid : {pid_, sessionPid_, pipewirePid_})
            if (pid > 0)
                running.push_back(pid);
        return running;
    }

    void stopDaemons() {
        // The clients first, then the server they hang on.
        for (pid_t* pid : {&pid_, &sessionPid_, &pipewirePid_}) {
            endChild(*pid, 5000);
            *pid = -1;
        }
    }

    // Waits until `ready` or the daemon `pid` ended or 30 s went by.
    bool waitUntil(pid_t pid, const char* what, const std::function<bool()>& ready) {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!ready()) {
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return fail(std::string(what) + " ended at start-up");
            if (Clock::now() >= deadline)
                return fail(std::string(what) + " is not ready after 30 s");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    bool startPulseAudio() {
        const std::string program = findProgram("pulseaudio");
        if (program.empty())
            return fail("pulseaudio is not installed");
        unlink(socketPath().c_str());
        pid_ = spawn(program,
                     {"-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "--use-pid-file=false",
                      "--log-target=stderr", "-F", dir_ + "/server.pa"},
                     daemonEnvironment(), -1, dir_ + "/daemon.log");
        if (pid_ < 0)
            return fail("cannot start pulseaudio");
        const pid_t daemon = pid_;
        if (!waitUntil(daemon, "pulseaudio", [this] { return answers(); })) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    bool startPipeWire() {
        if (route_ == Route::PipeWireAlsa && access(pipewireAlsaPlugin().c_str(), R_OK) != 0)
            return fail("pipewire-alsa's ALSA plugin was not found when the build was configured "
                        "(scripts/common.sh unpacks it into build-deps/)");
        for (const char* name : {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse"})
            if (findProgram(name).empty())
                return fail(std::string(name) + " is not installed");
        if (busPid_ <= 0 || waitpid(busPid_, nullptr, WNOHANG) == busPid_) {
            const std::string bus = dir_ + "/bus";
            unlink(bus.c_str());
            busPid_ = spawn(findProgram("dbus-daemon"),
                            {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus},
                            daemonEnvironment(), -1, dir_ + "/daemon.log");
            if (busPid_ < 0 || !waitUntil(busPid_, "dbus-daemon", [&] { return access(bus.c_str(), F_OK) == 0; }))
                return fail("cannot start the session bus");
        }
        const std::string core = dir_ + "/runtime/pipewire-0";
        unlink(core.c_str());
        unlink(socketPath().c_str());
        pipewirePid_ = spawn(findProgram("pipewire"), {}, daemonEnvironment(), -1, dir_ + "/daemon.log");
        if (pipewirePid_ < 0 || !waitUntil(pipewirePid_, "pipewire", [&] { return access(core.c_str(), F_OK) == 0; }))
            return fail("cannot start pipewire");
        sessionPid_ = spawn(findProgram("wireplumber"), {}, daemonEnvironment(), -1, dir_ + "/daemon.log");
        pid_ = spawn(findProgram("pipewire-pulse"), {}, daemonEnvironment(), -1, dir_ + "/daemon.log");
        if (sessionPid_ < 0 || pid_ < 0)
            return fail("cannot start wireplumber and pipewire-pulse");
        // The session manager makes the sink the default one, where streams go.
        const pid_t daemon = pid_;
        return waitUntil(daemon, "pipewire-pulse", [this] {
            if (!answers())
                return false;
            const auto sink = tool("pactl", {"get-default-sink"});
            return sink && sink->rfind(sinkName, 0) == 0;
        });
    }

    Environment daemonEnvironment() const {
        return {{"HOME", dir_},
                {"XDG_RUNTIME_DIR", dir_ + "/runtime"},
                {"XDG_CONFIG_HOME", dir_ + "/config"},
                {"XDG_STATE_HOME", dir_ + "/state"},
                {"XDG_CACHE_HOME", dir_ + "/cache"},
                {"DBUS_SESSION_BUS_ADDRESS", isPipeWire() ? "unix:path=" + dir_ + "/bus" : std::string()},
                {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir_ + "/no-system-bus"},
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""},
                {"PULSE_SERVER", ""},
                {"PULSE_RUNTIME_PATH", dir_ + "/runtime"},
                {"PULSE_STATE_PATH", dir_ + "/state"},
                {"PIPEWIRE_RUNTIME_DIR", ""},
                {"PIPEWIRE_REMOTE", ""},
                {"ALSA_CONFIG_PATH", ""}};
    }

    bool writeFiles() const {
        mkdir((dir_ + "/runtime").c_str(), 0700);
        std::ofstream script(dir_ + "/server.pa");
        script << "load-module module-null-sink sink_name=" << sinkName << " rate=" << format_.rate
               << " channels=" << format_.channels << " format=s16le norewinds=1\n"
               << "load-module module-native-protocol-unix socket=" << socketPath() << " auth-anonymous=1\n"
               << "set-default-sink " << sinkName << "\n";
        std::ofstream client(dir_ + "/client.conf");
        client << "autospawn = no\n";
        const bool pipewire = isPipeWire() && writePipeWireFiles();
        std::ofstream alsa(dir_ + "/asound.conf");
        if (route_ == Route::PipeWireAlsa)
            alsa << "pcm_type.pipewire { lib \"" << pipewireAlsaPlugin() << "\" }\n"
                 << "pcm.!default { type pipewire }\n";
        else
            alsa << "pcm.!default { type pulse server \"" << serverAddress() << "\" }\n"
                 << "ctl.!default { type pulse server \"" << serverAddress() << "\" }\n";
        alsa << "pcm.null { type null }\n"
             << "pcm.plug { @args [ SLAVE ] @args.SLAVE { type string } type plug slave.pcm $SLAVE }\n"
             << withFolder(alsaDevices_) << "\n";
        return script.good() && client.good() && alsa.good() && (pipewire || !isPipeWire());
    }

    // PipeWire's own settings: the graph at the sink's rate (what the sink
    // records is what was played, sample for sample), the sink, and a
    // session manager that looks for no device of the machine's.
    bool writePipeWireFiles() const {
        for (const char* folder : {"/config", "/config/pipewire", "/config/pipewire/pipewire.conf.d", "/config/wireplumber",
                                   "/config/wireplumber/main.lua.d", "/config/wireplumber/bluetooth.lua.d"})
            mkdir((dir_ + folder).c_str(), 0700);
        std::string positions = format_.channels == 1 ? "MONO" : "FL FR";
        std::ofstream server(dir_ + "/config/pipewire/pipewire.conf.d/pakvista.conf");
        server << "context.properties = {\n"
               << "    default.clock.rate = " << format_.rate << "\n"
               << "    default.clock.allowed-rates = [ " << format_.rate << " ]\n"
               << "}\n"
               << "context.objects = [\n"
               << "    { factory = adapter\n"
               << "      args = {\n"
               << "        factory.name = support.null-audio-sink\n"
               << "        node.name = " << sinkName << "\n"
               << "        media.class = Audio/Sink\n"
               << "        audio.rate = " << format_.rate << "\n"
               << "        audio.channels = " << format_.channels << "\n"
               << "        audio.position = [ " << positions << " ]\n"
               << "        object.linger = true\n"
               << "        priority.session = 10000\n"
               << "      }\n"
               << "    }\n"
               << "]\n";
        std::ofstream devices(dir_ + "/config/wireplumber/main.lua.d/60-pakvista.lua");
        devices << "alsa_monitor.enabled = false\n"
                << "v4l2_monitor.enabled = false\n"
                << "libcamera_monitor.enabled = false\n";
        std::ofstream bluetooth(dir_ + "/config/wireplumber/bluetooth.lua.d/60-pakvista.lua");
        bluetooth << "bluez_monitor.enabled = false\n";
        return server.good() && devices.good() && bluetooth.good();
    }

    std::string withFolder(std::string text) const {
        const std::string mark = "@FOLDER@";
        for (size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, mark.size(), dir_);
        return text;
    }

    bool answers() const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return connected;
    }

    SinkFormat format_;
    std::string alsaDevices_;
    Route route_;
    std::string dir_;
    std::string error_;
    pid_t pid_ = -1;         // the daemon the clients speak to: pulseaudio or pipewire-pulse
    pid_t pipewirePid_ = -1; // PipeWire's own daemon
    pid_t sessionPid_ = -1;  // its session manager
    pid_t busPid_ = -1;      // their session bus
};

// What reached the sink: parec on its monitor, in the sink's format.
class SinkRecorder {
public:
    // `latencyMs`: how often the recorder asks for what came; PipeWire's
    // graph then cycles at least that often (its cycles of 5 ms miss their
    // time on a busy machine, where the tests run).
    explicit SinkRecorder(const PulseServer& server, int latencyMs = 0) : format_(server.format()) {
        if (latencyMs <= 0)
            latencyMs = server.isPipeWire() ? 20 : 5;
        const std::string program = findProgram("parec");
        int fds[2];
        if (program.empty() || pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = spawn(program,
                     {"-d", server.monitor(), "--raw", "--format=s16le", "--rate=" + std::to_string(format_.rate),
                      "--channels=" + std::to_string(format_.channels),
                      "--latency-msec=" + std::to_string(latencyMs)},
                     server.environment(), fds[1], server.folder() + "/parec.log");
        close(fds[1]);
        fd_ = fds[0];
        reader_ = std::thread([this] { readAll(); });
    }

    ~SinkRecorder() {
        if (pid_ > 0)
            endChild(pid_, 2000);
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            close(fd_);
    }

    SinkRecorder(const SinkRecorder&) = delete;
    SinkRecorder& operator=(const SinkRecorder&) = delete;

    SinkFormat format() const { return format_; }

    int64_t frames() const {
        const std::lock_guard lock(mutex_);
        return static_cast<int64_t>(samples_.size()) / format_.channels;
    }

    // The frames recorded from `first` on (interleaved samples).
    std::vector<int16_t> samples(int64_t first = 0) const {
        const std::lock_guard lock(mutex_);
        const auto from = std::min(samples_.size(), static_cast<size_t>(std::max<int64_t>(first, 0)) *
                                                        static_cast<size_t>(format_.channels));
        return {samples_.begin() + static_cast<std::ptrdiff_t>(from), samples_.end()};
    }

    // Waits until the recording has `count` frames, at most `limitMs`.
    bool waitForFrames(int64_t count, int limitMs) const {
        const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
        while (frames() < count) {
            if (Clock::now() >= deadline || ended_)
                return frames() >= count;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Waits until the recording has gone `ms` past now.
    bool waitPast(Clock::time_point moment, int ms, int limitMs) const {
        for (int i = 0; i < 200 && !origin(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return origin() && waitForFrames(frameAt(moment + std::chrono::milliseconds(ms)) + 1, limitMs);
    }

    // When the frame reached the sink: the recording's frames come at the
    // sink's pace, so frame n came 1/rate after frame n - 1. The origin of
    // that count is the earliest moment consistent with the arrivals around
    // the frame (the lower envelope of each delivery's arrival less the
    // frames before it over the rate, over a second either side), which
    // leaves out the jitter of deliveries and follows the sink when it skips
    // ahead after a stall. A sink renders a few milliseconds ahead and hands
    // a block over at once: counting a delivery from its first frame makes
    // the times at most that late, never early.
    Clock::time_point timeOf(int64_t frame) const {
        const std::lock_guard lock(mutex_);
        return originNear([&](const Arrival& a) { return std::abs(a.frames - frame) <= format_.rate; }) +
               seconds(static_cast<double>(frame) / format_.rate);
    }

    // The frame that reached the sink at `moment` (it may lie beyond the
    // recording so far).
    int64_t frameAt(Clock::time_point moment) const {
        const std::lock_guard lock(mutex_);
        const Clock::time_point at = originNear([&](const Arrival& a) {
            return a.time > moment - std::chrono::seconds(1) && a.time < moment + std::chrono::seconds(1);
        });
        return static_cast<int64_t>(std::chrono::duration<double>(moment - at).count() * format_.rate);
    }

    bool isRecording() const { return pid_ > 0 && !ended_; }

private:
    struct Arrival {
        Clock::time_point time;
        int64_t frames; // recorded before this delivery
    };

    static Clock::duration seconds(double value) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
    }

    std::optional<Clock::time_point> origin() const {
        const std::lock_guard lock(mutex_);
        if (arrivals_.empty())
            return std::nullopt;
        return originNear([](const Arrival&) { return true; });
    }

    // The lower envelope over the arrivals `near` picks; over all of them
    // when it picks none. Call with the lock held.
    template <typename Near>
    Clock::time_point originNear(Near near) const {
        std::optional<Clock::time_point> local;
        std::optional<Clock::time_point> global;
        for (const Arrival& a : arrivals_) {
            const Clock::time_point candidate = a.time - seconds(static_cast<double>(a.frames) / format_.rate);
            if (!global || candidate < *global)
                global = candidate;
            if (near(a) && (!local || candidate < *local))
                local = candidate;
        }
        return local.value_or(global.value_or(Clock::now()));
    }

    void readAll() {
        std::vector<char> buffer(65536);
        std::vector<char> carry;
        for (;;) {
            const ssize_t got = read(fd_, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            const auto arrived = Clock::now();
            carry.insert(carry.end(), buffer.begin(), buffer.begin() + got);
            const size_t whole = carry.size() / 2 * 2;
            const std::lock_guard lock(mutex_);
            const size_t before = samples_.size();
            arrivals_.push_back({arrived, static_cast<int64_t>(before / static_cast<size_t>(format_.channels))});
            samples_.resize(before + whole / 2);
            std::memcpy(samples_.data() + before, carry.data(), whole);
            carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(whole));
        }
        ended_ = true;
    }

    SinkFormat format_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<int16_t> samples_;
    std::vector<Arrival> arrivals_;
    std::atomic<bool> ended_ = false;
};

// The first frame from `from` on whose samples reach `level` (absolute), or -1.
inline int64_t firstLoudFrame(const std::vector<int16_t>& samples, int channels, int64_t from = 0,
                              int level = 64) {
    for (size_t i = static_cast<size_t>(std::max<int64_t>(from, 0)) * static_cast<size_t>(channels);
         i < samples.size(); ++i)
        if (std::abs(samples[i]) >= level)
            return static_cast<int64_t>(i) / channels;
    return -1;
}

// The last frame whose samples reach `level`, or -1.
inline int64_t lastLoudFrame(const std::vector<int16_t>& samples, int channels, int level = 64) {
    for (size_t i = samples.size(); i-- > 0;)
        if (std::abs(samples[i]) >= level)
            return static_cast<int64_t>(i) / channels;
    return -1;
}

// Where `needle` (interleaved, same channels) first appears whole in
// `haystack`, as a frame index, or -1.
inline int64_t findFrames(const std::vector<int16_t>& haystack, const std::vector<int16_t>& needle,
                          int channels) {
    if (needle.empty() || haystack.size() < needle.size())
        return -1;
    const auto found = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    if (found == haystack.end())
        return -1;
    const auto index = found - haystack.begin();
    return index % channels == 0 ? index / channels : -1;
}

// Where the first run of at least `length` silent frames (every sample under
// `level`) starts from frame `from` on, counted from `from`; -1 for none.
inline int64_t firstSilentRun(const std::vector<int16_t>& samples, int channels, int64_t from, int64_t length,
                              int level = 1) {
    int64_t run = 0;
    for (int64_t frame = std::max<int64_t>(from, 0);
         static_cast<size_t>(frame + 1) * static_cast<size_t>(channels) <= samples.size(); ++frame) {
        bool silent = true;
        for (int c = 0; c < channels && silent; ++c)
            silent = std::abs(samples[static_cast<size_t>(frame * channels + c)]) < level;
        run = silent ? run + 1 : 0;
        if (run >= length)
            return frame - run + 1 - from;
    }
    return -1;
}

// `samples` without the runs of at least `length` silent frames that lie
// between sound: what a sound server's graph puts in when a cycle of it
// misses its time (PipeWire's, whose clients' threads must each keep up with
// every cycle).
inline std::vector<int16_t> withoutGaps(const std::vector<int16_t>& samples, int channels, int64_t length) {
    const int64_t first = firstLoudFrame(samples, channels, 0, 1);
    const int64_t last = lastLoudFrame(samples, channels, 1);
    if (first < 0)
        return samples;
    const auto at = [&](int64_t frame) { return samples.begin() + frame * channels; };
    std::vector<int16_t> kept(samples.begin(), at(first));
    int64_t runStart = first;
    for (int64_t frame = first; frame <= last + 1; ++frame) {
        bool silent = frame <= last;
        for (int c = 0; c < channels && silent; ++c)
            silent = samples[static_cast<size_t>(frame * channels + c)] == 0;
        if (silent)
            continue;
        // Frames [runStart, frame) are silent: kept when short.
        if (frame - runStart < length)
            kept.insert(kept.end(), at(runStart), at(frame));
        if (frame <= last)
            kept.insert(kept.end(), at(frame), at(frame + 1));
        runStart = frame + 1;
    }
    kept.insert(kept.end(), at(last + 1), samples.end());
    return kept;
}

// How much of a sound a recording holds: hearWhole().
struct Hearing {
    bool whole = false;
    int64_t start = -1; // the recording's frame where the sound starts; -1 if none
    int64_t kept = 0;   // the sound's frames heard in order from its start on
    int64_t next = -1;  // the recording's frame after them
    int64_t gaps = 0;   // stretches of silence heard between its frames
    int64_t lost = 0;   // its frames, not silent themselves, not heard (silence or nothing in their place)
};

// What PipeWire may skip of one sound: four cycles of its graph, whose
// cycles here last 512 frames (the recorder asks for 20 ms), 46 ms in all.
// Seen with the module and with aplay alike, on both of PipeWire's routes:
// one cycle skipped in about one sound of 20, three once in a hundred.
inline constexpr int64_t skippableOnPipeWire = 2048;

// Whether `heard` holds all of `sound` (interleaved, same channels) in order,
// frame for frame, where silence may lie between its frames (`gapsAllowed`:
// a pause, or a cycle of PipeWire's graph that a late client missed), and at
// most `losable` of them may be missing, with or without silence in their
// place: PipeWire drops what a late client gave for a cycle, whether it
// played that cycle as silence or the client caught up within it.
inline Hearing hearWhole(const std::vector<int16_t>& heard, const std::vector<int16_t>& sound, int channels,
                         bool gapsAllowed, int64_t losable) {
    Hearing hearing;
    const auto c = static_cast<size_t>(channels);
    const auto heardFrames = static_cast<int64_t>(heard.size() / c);
    const auto soundFrames = static_cast<int64_t>(sound.size() / c);
    const auto same = [&](int64_t h, int64_t s, int64_t count) {
        return std::equal(heard.begin() + h * channels, heard.begin() + (h + count) * channels,
                          sound.begin() + s * channels);
    };
    const auto silent = [&](const std::vector<int16_t>& samples, int64_t frame) {
        return std::all_of(samples.begin() + frame * channels, samples.begin() + (frame + 1) * channels,
                           [](int16_t sample) { return sample == 0; });
    };
    // It starts where the recording stops being silent, as far before as
    // it is silent itself (the tone repeats every half second, so the place
    // of a piece of it does not tell where it starts).
    const int64_t loud = std::max<int64_t>(firstLoudFrame(sound, channels, 0, 1), 0);
    const int64_t found = firstLoudFrame(heard, channels, 0, 1);
    if (found < loud)
        return hearing;
    hearing.start = found - loud;
    int64_t& h = hearing.next;
    int64_t& s = hearing.kept;
    h = hearing.start;
    while (s < soundFrames) {
        if (h < heardFrames && same(h, s, 1)) {
            ++h;
            ++s;
            continue;
        }
        int64_t run = 0;
        while (h + run < heardFrames && silent(heard, h + run))
            ++run;
        // Where the sound goes on after the silence, if any: `skipped` of its
        // frames later, as many as the silence lasts or fewer (a gap), or up
        // to what may still be lost more.
        const int64_t after = h + run;
        int64_t skipped = -1;
        for (int64_t d = 0; d <= std::min(run + losable - hearing.lost, soundFrames - s) && skipped < 0; ++d) {
            // Its next frames, or its end with silence after it: not yet
            // heard is not skipped.
            const int64_t next = std::min<int64_t>(32, soundFrames - s - d);
            if (next > 0 ? heardFrames - after >= next && same(after, s + d, next) : run >= 32)
                skipped = d;
        }
        if (skipped < 0)
            return hearing;
        for (int64_t d = 0; d < skipped; ++d)
            hearing.lost += !silent(sound, s + d);
        hearing.gaps += skipped < run;
        if (hearing.lost > losable || (skipped < run && s + skipped < soundFrames && !gapsAllowed))
            return hearing;
        h = after;
        s += skipped;
    }
    hearing.whole = true;
    return hearing;
}

// The longest run of silent frames (every sample under `level`) between
// frames `first` and `last`; where it starts in `at`.
inline int64_t longestSilence(const std::vector<int16_t>& samples, int channels, int64_t first, int64_t last,
                              int level = 1, int64_t* at = nullptr) {
    int64_t longest = 0, run = 0;
    for (int64_t frame = std::max<int64_t>(first, 0);
         frame <= last && static_cast<size_t>(frame + 1) * static_cast<size_t>(channels) <= samples.size();
         ++frame) {
        bool silent = true;
        for (int c = 0; c < channels && silent; ++c)
            silent = std::abs(samples[static_cast<size_t>(frame * channels + c)]) < level;
        run = silent ? run + 1 : 0;
        if (run > longest && at)
            *at = frame - run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

} // namespace pulsetest
