// SPDX-License-Identifier: GPL-2.0-or-later
#include "skins/confined.h"

#include "platform/subprocess.h"
#include "settings/settings.h"
#include "skins/picturecache.h"
#include "skins/skinfile.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <csignal>
#include <cstdio>
#include <limits>

namespace skins {
namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature rather than a macro. The test is nested
// because a preprocessor without __has_feature could not parse the call, even behind a defined()
// in the same condition.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Why the helper gave no answer, in words that follow "Cannot draw picture
// "<path>": ".
class Failure : public std::exception {
  public:
    // Not an Error itself: start() and draw() catch it and put their own opening words before the
    // reason.
    explicit Failure(QString reason) : reason_(std::move(reason)) {}
    const QString& reason() const { return reason_; }
    const char* what() const noexcept override { return "picture helper failure"; }

  private:
    QString reason_;
};

// What the helper is given of the program's environment: where the fonts
// and their configuration are, the locale, where Qt's plugins are, the
// sanitizers' settings. Nothing else: no display, no bus, no trace file.
const char* const kPassedEnvironment[] = {
    "HOME",           "LANG",           "LANGUAGE",        "LC_ALL",           "LC_CTYPE",
    "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",  "XDG_CONFIG_DIRS",  "XDG_DATA_DIRS",
    "XDG_RUNTIME_DIR", "FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "QT_PLUGIN_PATH",
    "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_FONTDIR", "LD_LIBRARY_PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS",
    "LSAN_OPTIONS",
};

// Built up from nothing, so a variable missing from the list never reaches the helper. One that is
// set but empty is passed as "NAME=", one that is unset is left out.
std::vector<std::string> helperEnvironment() {
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    std::vector<std::string> environment{"QT_QPA_PLATFORM=offscreen"};
    for (const char* name : kPassedEnvironment) {
        const QString key = QLatin1String(name);
        if (system.contains(key))
            environment.push_back(std::string(name) + "=" + QFile::encodeName(system.value(key)).toStdString());
    }
    return environment;
}

// What the helper wrote on its standard error, for whoever reads the
// program's: control characters shown as '?'.
void relayErrors(const QByteArray& errors) {
    if (errors.isEmpty())
        return;
    QByteArray shown = errors;
    // The cast matters where char is signed: bytes from 0x80 up would otherwise compare below
    // 0x20, and UTF-8 text would turn into '?'. Tabs and carriage returns are replaced too. NUL
    // bytes are as well, so the %s below prints the whole text.
    for (char& c : shown)
        if ((quint8(c) < 0x20 && c != '\n') || c == 0x7F)
            c = '?';
    std::fprintf(stderr, "%s said:\n%s%s", kPictureHelperName, shown.constData(), shown.endsWith('\n') ? "" : "\n");
}

// The meaning of ending.code depends on ending.signalled: an exit code when false, a signal number
// when true.
QString describe(const subprocess::Ending& ending, const HelperLimits& limits) {
    if (!ending.signalled)
        return QStringLiteral("the picture helper ended without answering (exit code %1)").arg(ending.code);
    switch (ending.code) {
    case SIGXCPU:
        return QStringLiteral("the picture helper went over its limit of %1 s of processor time")
            .arg(limits.cpuSeconds);
    case SIGKILL:
        return QStringLiteral("the picture helper was killed (at its limit of processor time, or out of memory)");
    case SIGSYS:
        return QStringLiteral("the picture helper was stopped by its sandbox (a system call it may not make)");
    default:
        return QStringLiteral("the picture helper crashed (%1)").arg(QString::fromStdString(ending.text()));
    }
}

// Whole seconds come out without decimals: 2000 ms gives "2", 1500 ms gives "1.5".
QString seconds(std::chrono::milliseconds wall) { return QString::number(double(wall.count()) / 1000.0); }

} // namespace

QString PictureHelperPath() { return settings::ProgramFolder() + QLatin1String(kPictureHelperName); }

HelperLimits DefaultHelperLimits() {
    HelperLimits limits;
    // Only the two time limits are raised; the address space limit keeps its default.
    if (kSanitized) {
        // Five to ten times slower under AddressSanitizer and UBSan.
        limits.cpuSeconds = 20;
        limits.wall = std::chrono::milliseconds(20000);
    }
    return limits;
}

HelperDrawer::HelperDrawer(const QString& program, HelperLimits limits)
    : program_(program), limits_(limits) {}

// Defined here, where subprocess::Child is a complete type: the header only declares it, and the
// unique_ptr needs the full type to delete it.
HelperDrawer::~HelperDrawer() = default;

pid_t HelperDrawer::pid() const { return child_ ? child_->pid() : -1; }

void HelperDrawer::start() {
    try {
        startHelper();
    } catch (const Failure& f) {
        throw Error(QStringLiteral("Cannot start the picture helper: %1").arg(f.reason()));
    }
}

void HelperDrawer::startHelper() {
    // Tested before child_, which stays set after the helper was killed: the other way round, a
    // dead helper would pass for a running one.
    if (broken_)
        throw Failure(QStringLiteral("the picture helper has failed already"));
    if (child_)
        return;
    // Set once per session and never renewed, so every exchange draws on the same allowance. With
    // the default 2000 ms, if the greeting and first picture take 1500 ms, 500 ms remain for all
    // the others, time spent between requests included.
    deadline_ = Clock::now() + limits_.wall;
    try {
        child_ = std::make_unique<subprocess::Child>(
            QFile::encodeName(program_).toStdString(),
            std::vector<std::string>{"--address-space", std::to_string(limits_.addressSpaceBytes), "--cpu",
                                     std::to_string(limits_.cpuSeconds)},
            helperEnvironment());
    } catch (const subprocess::Error& e) {
        broken_ = true;
        throw Failure(QStringLiteral("the picture helper \"%1\" cannot be started: %2")
                          .arg(program_, QString::fromLocal8Bit(e.what())));
    }
    // Nothing is sent before the greeting; this exchange only reads.
    QByteArrayView nothing;
    QByteArray hello;
    exchange(nothing, hello, protocol::kHelloBytes);
    try {
        protocol::ParseHello(hello);
    } catch (const protocol::Malformed& e) {
        broken_ = true;
        child_->kill();
        throw Failure(QStringLiteral("the picture helper gave a malformed answer: %1").arg(QLatin1String(e.what())));
    }
}

// `want` is the total size `in` is to reach, not the number of bytes to add. Returns only when the
// exchange is done; a timeout or a closed channel marks the session broken and throws Failure.
void HelperDrawer::exchange(QByteArrayView& out, QByteArray& in, qsizetype want) {
    switch (child_->exchange(out, in, want, deadline_)) {
    case subprocess::Child::Io::Done:
        return;
    case subprocess::Child::Io::TimedOut:
        broken_ = true;
        child_->kill();
        relayErrors(child_->errorOutput());
        throw Failure(QStringLiteral("the picture helper took more than %1 s for the skin's pictures")
                          .arg(seconds(limits_.wall)));
    case subprocess::Child::Io::Closed:
        ended();
    }
}

void HelperDrawer::ended() {
    broken_ = true;
    // Its channel closed: it has ended or is ending.
    std::optional<subprocess::Ending> ending = child_->waitEnded(deadline_);
    // Still running at the deadline although its channel is closed: it is killed, so that there is
    // an ending to describe.
    if (!ending)
        ending = child_->kill();
    relayErrors(child_->errorOutput());
    throw Failure(describe(*ending, limits_));
}

protocol::Answer HelperDrawer::draw(const protocol::Request& request) {
    try {
        startHelper();
        const QByteArray frame = protocol::EncodeRequest(request);
        // A view into `frame`, which must outlive both exchanges.
        QByteArrayView out(frame);
        QByteArray in;
        exchange(out, in, protocol::kAnswerHeaderBytes);
        const protocol::AnswerHeader header = protocol::ParseAnswerHeader(in, request);
        // The same `out` and `in` go on from the header. For a payload of 4000 bytes this waits
        // until `in` holds the header plus 4000, and the header is then sliced off.
        exchange(out, in, protocol::kAnswerHeaderBytes + header.payloadBytes);
        return protocol::MakeAnswer(header, QByteArrayView(in).sliced(protocol::kAnswerHeaderBytes), request);
    } catch (const protocol::Malformed& e) {
        // After a malformed answer the place in the stream is no longer known, so the helper is
        // not asked again; later requests fail in startHelper().
        broken_ = true;
        if (child_)
            child_->kill();
        throw Error(QStringLiteral("Cannot draw picture \"%1\": the picture helper gave a malformed answer: %2")
                        .arg(request.name, QLatin1String(e.what())));
    } catch (const Failure& f) {
        // No kill or broken_ here: whatever throws Failure has already set broken_ and dealt with
        // the process.
        throw Error(QStringLiteral("Cannot draw picture \"%1\": %2").arg(request.name, f.reason()));
    } catch (const subprocess::Error& e) {
        broken_ = true;
        if (child_)
            child_->kill();
        throw Error(QStringLiteral("Cannot draw picture \"%1\": %2").arg(request.name, QString::fromLocal8Bit(e.what())));
    }
}

PictureSource ConfinedPictures() {
    const QString program = PictureHelperPath();
    // The helper's identity: a helper built or installed anew has another.
    const QFileInfo helper(program);
    // Canonical path, size and modification time, separated by blanks. It is worked out at each
    // call, so a helper replaced while the program runs is noticed at the next one.
    const QByteArray drawer = QFile::encodeName(helper.canonicalFilePath()) + ' ' +
                              QByteArray::number(helper.size()) + ' ' +
                              QByteArray::number(helper.lastModified().toMSecsSinceEpoch());
    // `program` is captured by value because the function outlives this call. Making the drawer
    // starts no process; its first draw() does.
    return {[program] { return std::make_unique<HelperDrawer>(program); },
            std::make_shared<PictureCache>(PictureCache::DefaultFolder(), drawer)};
}

QImage LoadPictureConfined(const QString& path, const QString& program, HelperLimits limits) {
    const protocol::Request request = LonePictureRequest(path);
    // A session of its own, for one picture: the limits cover this drawing alone, and the drawer
    // goes when the function returns or throws.
    HelperDrawer helper(program, limits);
    return PictureOf(helper.draw(request));
}

} // namespace skins
