// SPDX-License-Identifier: GPL-2.0-or-later
// The window with services that record what it asks of the desktop, for the
// tests that look at how it draws.
#pragma once

#include "ui/Unit1.h"

struct PlainWindow {
    dialogs::RecordingDialogs dialogs;
    shell::RecordingShell shell;
    notifications::RecordingNotifier notifier;
    registry::MemoryLogonStart logon;
    TForm1 form{{dialogs, shell, notifier, logon, settings::File()}};
};
