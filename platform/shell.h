// SPDX-License-Identifier: GPL-2.0-or-later
// Opening an address with the user's default application (the browser).
#pragma once

#include <QString>
#include <vector>

namespace shell {

class Shell {
public:
    virtual ~Shell() = default;
    // Hands the address to the desktop; traced as "open". Returns false when
    // no browser could be started for it.
    bool open(const QString& address);

protected:
    virtual bool doOpen(const QString& address) = 0;
};

class DesktopShell final : public Shell {
protected:
    bool doOpen(const QString& address) override;
};

// Records the addresses instead of starting a browser (tests).
class RecordingShell final : public Shell {
public:
    std::vector<QString> opened;
    bool fails = false; // no browser: every open fails

protected:
    bool doOpen(const QString& address) override {
        if (fails)
            return false;
        opened.push_back(address);
        return true;
    }
};

} // namespace shell
