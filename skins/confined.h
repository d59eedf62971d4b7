// SPDX-License-Identifier: GPL-2.0-or-later
// The picture helper, seen from the program: a small program installed
// beside it (pakvista-picture-helper) that decodes and draws a skin's
// pictures outside the program's process, confined (platform/sandbox.h):
// address space, processor time and wall time limited, no descriptor of the
// program's but its channel, no socket, no file written, no process started.
// One helper is started per skin applied, at its first picture that is not
// in the cache, and draws all of the skin's pictures that are not; it is
// killed and reaped when the skin is done. A helper that cannot start,
// crashes, goes over a limit or answers something the protocol does not
// allow (protocol.h) gives an Error naming the picture it was drawing.
#pragma once

#include "skins/drawing.h"
#include "skins/picture.h"

#include <chrono>
#include <memory>

#include <sys/types.h>

namespace subprocess {
class Child;
}

namespace skins {

inline constexpr char kPictureHelperName[] = "pakvista-picture-helper";

// The picture helper beside the program: settings::ProgramFolder() +
// kPictureHelperName.
QString PictureHelperPath();

struct HelperLimits {
    long long addressSpaceBytes = 256LL * 1024 * 1024;
    int cpuSeconds = 2;
    // For all the pictures of a skin, from the helper's start: the program
    // kills it then.
    std::chrono::milliseconds wall{2000};
};
// The limits the program gives the helper; a sanitizer build, several times
// slower, gives it more time.
HelperLimits DefaultHelperLimits();

// The helper as a drawer: one session.
class HelperDrawer : public Drawer {
  public:
    explicit HelperDrawer(const QString& program, HelperLimits limits = DefaultHelperLimits());
    ~HelperDrawer() override;

    // Starts the helper and waits for its greeting, which it sends once it is
    // confined (draw() does it at its first request). Throws Error.
    void start();
    // The helper's process, once started; -1 before.
    pid_t pid() const;

    protocol::Answer draw(const protocol::Request& request) override;

  private:
    void startHelper();
    void exchange(QByteArrayView& out, QByteArray& in, qsizetype want);
    [[noreturn]] void ended();

    QString program_;
    HelperLimits limits_;
    std::unique_ptr<subprocess::Child> child_;
    std::chrono::steady_clock::time_point deadline_;
    bool broken_ = false;
};

// The program's source of skin pictures: the helper beside the program, the
// cache in PictureCache::DefaultFolder(), its entries keyed by the helper
// program's identity too (a new helper draws them again).
PictureSource ConfinedPictures();

// The picture at path drawn by the helper `program` as a skin's first
// picture would be, with no cache: what the developer tool shows. Throws
// Error as LoadPicture, or when the helper fails.
QImage LoadPictureConfined(const QString& path, const QString& program,
                           HelperLimits limits = DefaultHelperLimits());

} // namespace skins
