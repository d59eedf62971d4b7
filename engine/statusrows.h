// SPDX-License-Identifier: GPL-2.0-or-later
// The statuses the board can show, each as one row of data.
#pragma once

#include "engine/board.h"

#include <QString>

#include <optional>

namespace engine {

enum class Visibility { Keep, Show, Hide };

struct StatusRow {
    std::optional<StatusKey> picture; // nullopt: the picture stays
    const char* title;                // UTF-8
    const char* message;              // UTF-8; "\r\n" as the system writes it
    int messageWidth;                 // 0: the width stays
    int boxHeight;
    Visibility credentials = Visibility::Keep;
    Visibility viewButton = Visibility::Keep;
    Visibility donationButton = Visibility::Keep;
    bool viewCaption = false;          // sets the view button's caption
    const char* changement = nullptr;  // value written to CHANGEMENT, if any
    std::optional<StatusKey> sound;    // nullopt: no sound
    // The body of the desktop notification that tells this status: one
    // sentence, UTF-8; "%1" stands for the detail the caller gives (the
    // newest history line, the time of the last good check).
    const char* notice = nullptr;
};

// The summary of the notification that tells a status: its title without a
// trailing colon.
QString NoticeSummary(const StatusRow& row);
// Its body, with detail in place of "%1"; without a detail, the sentence
// ends where the detail would have begun.
QString NoticeBody(const StatusRow& row, const QString& detail = {});

namespace rows {
// Tracker check
extern const StatusRow ConnectionFailed, NumberNotValid, Unchanged, Changed, AtRelayPoint, Collected;
// Console check
extern const StatusRow LoginRefused, OfferGone, OfferShown, ParcelFound;
// Check sequence
extern const StatusRow NoCredentials, NoConnection, Searching, WaitingForSystem, SearchingAfterDelay;
// Repeated checks: several failed in a row ("%1": when the last good one was).
extern const StatusRow ChecksFailing;
} // namespace rows

inline constexpr const char* kViewCaption = "Vérifier sur Kiala";

} // namespace engine
