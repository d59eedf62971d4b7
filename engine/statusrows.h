// SPDX-License-Identifier: GPL-2.0-or-later
// The statuses the board can show, each as one row of data.
#pragma once

#include "engine/board.h"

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
};

namespace rows {
// Tracker check
extern const StatusRow ConnectionFailed, NumberNotValid, Unchanged, Changed, AtRelayPoint, Collected;
// Console check
extern const StatusRow LoginRefused, OfferGone, OfferShown, ParcelFound;
// Check sequence
extern const StatusRow NoCredentials, NoConnection, Searching, WaitingForSystem, SearchingAfterDelay;
} // namespace rows

inline constexpr const char* kViewCaption = "Vérifier sur Kiala";

} // namespace engine
