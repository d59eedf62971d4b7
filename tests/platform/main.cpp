// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests/testmain.h"
#include "tests.h"

// Names the nine test classes that PAKVISTA_TEST_MAIN takes for this program.
PAKVISTA_TEST_MAIN(TestAnsi, TestProfile, TestTrace, TestHttp, TestSystem, TestRegistry, TestNotifications, TestSingleInstance, TestWakeClock)
