#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a test program as an unprivileged user, so that file and folder
# permissions apply to it (root writes anywhere). Exit code 77 (skipped)
# where that cannot be done.
[ "$(id -u)" = 0 ] || exec env QT_QPA_PLATFORM=offscreen "$@"
command -v setpriv >/dev/null 2>&1 || exit 77
as_nobody() {
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    env -i PATH=/usr/bin:/bin HOME=/tmp TMPDIR=/tmp QT_QPA_PLATFORM=offscreen PAKVISTA_TRACE= "$@"
}
as_nobody test -x "$1" || exit 77
as_nobody "$@"
