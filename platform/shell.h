// SPDX-License-Identifier: GPL-2.0-or-later
// Opening an address with the user's default application (the browser).
#pragma once

#include <QString>
#include <vector>

namespace shell {

class Shell {
public:
    virtual ~Shell() = default;
    // Hands the address to the desktop; traced as "open".
    void open(const QString& address);

protected:
    virtual void doOpen(const QString& address) = 0;
};

class DesktopShell final : public Shell {
protected:
    void doOpen(const QString& address) override;
};

// Records the addresses instead of starting a browser (tests).
class RecordingShell final : public Shell {
public:
    std::vector<QString> opened;

protected:
    void doOpen(const QString& address) override { opened.push_back(address); }
};

} // namespace shell
