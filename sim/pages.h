// SPDX-License-Identifier: GPL-2.0-or-later
// The pages the simulator serves, as Windows-1252 bytes with CR LF line
// breaks. Each page that holds a marker holds decoy occurrences of it in
// front of the real one (in scripts, help text, hidden blocks), as the real
// sites do; only the last occurrence carries the value.
#pragma once

#include "sim/simulator.h"

#include <QByteArray>

namespace sim::pages {

// Text written in UTF-8 (the source files' encoding) as Windows-1252 bytes,
// LF line breaks turned into CR LF. Characters Windows-1252 lacks become '?'.
QByteArray windows1252(const char* utf8);

// Provider console
QByteArray loginForm(bool refused);
QByteArray console(const QByteArray& login, const QByteArray& query, bool offerShown);
QByteArray followUp(const QByteArray& query, const QByteArray& number);
QByteArray sessionExpired();
QByteArray goodbye();

// Tracking site
QByteArray orderUnknown(const QByteArray& searchid);
QByteArray orderFound(const QByteArray& number, const QByteArray& guid, Parcel state);
QByteArray details(const QByteArray& number, Parcel state, const QByteArray& history);
QByteArray parcelNotFound();
// The history lines of a parcel, as they stand between the history marker and
// the "</div>" that closes it; empty for a parcel not handed over yet.
QByteArray history(Parcel state, int transitEvents);

// Everything else
QByteArray home();
QByteArray moved(const QByteArray& location);
QByteArray error(int status);
// The start of an endless page, then a block of page rows that repeats.
QByteArray fillerStart();
QByteArray fillerRows();

} // namespace sim::pages
