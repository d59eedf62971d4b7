// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>

// Declares the test classes whose private slots Qt Test finds through the meta-object and runs in
// order of declaration. A slot whose name ends in _data is not a test itself: it fills the table
// for the slot of the same name, which then runs once for each row. Renaming one of such a pair
// without the other separates the test from its rows.
class TestMarkers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void markers_data();
    void markers();
    void linearOnHostilePages();
};

class TestTracker : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statuses_data();
    void statuses();
    void valuesReachTheServerAsCut_data();
    void valuesReachTheServerAsCut();
    void acknowledgeMakesTheHistoryTheReference();
    void failures_data();
    void failures();
    void fileFailures_data();
    void fileFailures();
    void acknowledgeFailsToWrite();
    void helpers();
};

// Each test slot builds its own WatchFixture, so no session, stored number or recorded call
// carries over to the next slot or row.
class TestConsole : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void statuses_data();
    void statuses();
    void failures_data();
    void failures();
    void consoleQueryReachesTheServer_data();
    void consoleQueryReachesTheServer();
    // Uses one fixture for both halves, because the effect under test is a client setting that
    // outlasts the console check.
    void redirectsFollowedOnlyAfterAConsoleCheck();
    void unencodableLoginIsAnError();
};

class TestSequence : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void timersStartOff();
    void probeTimer();
    void dispatch_data();
    void dispatch();
    void noSecondCheckDuringAWait();
    void progressTimer();
    void unreachableProbeBlocksTheCheck();
    void probeOutcomesThatAreDropped_data();
    void probeOutcomesThatAreDropped();
    void submitCredentials_data();
    void submitCredentials();
    void delayedStart();
    void statusSoundStopsTheSecondStage();
    void start_data();
    void start();
    void startEndsAtTheFirstError_data();
    void startEndsAtTheFirstError();
    void loginKeptAsTyped_data();
    void loginKeptAsTyped();
    void shutDownEndsProbesPromptly();
    void probeStillRunningAtTheDeadlineIsReported();
};

// One table serves three checks: each server behaviour gives a probe row, a tracker row and a
// console row.
class TestFaults : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void faults_data();
    void faults();
};

// Depends on SIGKILL and on a separate writer program, since the process that is killed cannot be
// the one that checks the files.
class TestCrashSafety : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killedWriter_data();
    void killedWriter();
};

class TestPeriodic : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void whenTheNextCheckIsDue_data();
    void whenTheNextCheckIsDue();
    void verdicts_data();
    void verdicts();
    void newestHistoryLine_data();
    void newestHistoryLine();
    void failuresThatLast_data();
    void failuresThatLast();
    void errorsGoToTheTrace();
    void afterASleep();
    void aLateAlarmIsNotASleep_data();
    void aLateAlarmIsNotASleep();
    void checkNow();
    void switchingOnAndOff();
    void intervalEditedByHand();
    void theButtonsWhileWatching_data();
    void theButtonsWhileWatching();
    void thePromptLeavesOnceACheckGoesThrough();
    void theUsersOkTakesOverARunningCheck();
    void aRefusedLoginIsNotRetriedByItself();
    void severalDays();
};
