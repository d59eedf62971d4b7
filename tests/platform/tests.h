// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>

// Declares the platform test classes, whose private slots Qt Test finds through the meta-object
// that Q_OBJECT asks for and runs in declaration order. A slot ending in _data is not a test
// itself: it fills the table for the slot of the same name without the ending, which then runs
// once per row. Renaming one of such a pair without the other leaves the test without its rows.
class TestAnsi : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyByteRoundTrips();
    void knownCharacters_data();
    void knownCharacters();
    void unencodableCharacterIsRefused();
};

class TestProfile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void read_data();
    void read();
    void longValueIsCut();
    void write_data();
    void write();
    void newFileIsPrivate();
    void writeRefusesWhatCannotStayOneLine_data();
    void writeRefusesWhatCannotStayOneLine();
    void writableFileInAFolderThatIsNot();
    void unwritablePlaceRaises();
};

class TestRegistry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void autostartFolderFailures();
};

class TestSystem : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void preferredPlatform_data();
    void preferredPlatform();
    void waitsForAThreadToEnd();
};

class TestTrace : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void linesAreTabSeparatedAndEscaped();
    void boxesAreTraced();
    void nothingWithoutTheVariable();
};

// errorKinds() and requestTarget() run once per row of their tables, the other slots once each.
class TestHttp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void errorKinds_data();
    void errorKinds();
    void unreachableIsSocketLevel();
    void requestTarget_data();
    void requestTarget();
    void headersAndCookies();
    void waitKeepsTheEventLoopRunning();
    void shutDownEndsAWaitingRequest();
};

// Only nothingFailsWithoutAService() has a table; the stopped-bus test runs last.
class TestNotifications : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void notifyReachesTheService();
    void nothingFailsWithoutAService_data();
    void nothingFailsWithoutAService();
    void anotherServiceNumbersAfresh();
    void aStoppedBusHoldsNothing();
};

class TestSingleInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void oneProgramPerSession();
};

class TestWakeClock : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void alarm();
};
