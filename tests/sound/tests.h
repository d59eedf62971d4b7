// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>

// Lists the test cases for the player, the library loader, the message window and the jingles as
// Qt Test classes, one per area. Qt Test finds the cases through the meta-object, so each one has
// to be a private slot of a Q_OBJECT class. A slot whose name ends in _data is not a case itself:
// it runs first and fills the table, and the slot of the same name without the suffix then runs
// once per row. The two names must therefore change together, or the test runs without its rows.
class TestElSounds : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void withoutInstance_data();
    void withoutInstance();
    void initializeFailures_data();
    void initializeFailures();
    void initializeBindsAndRegistersCallbacksOnly();
    void statusSoundCallSequence_data();
    void statusSoundCallSequence();
    void setterRule_data();
    void setterRule();
    void refusalRule_data();
    void refusalRule();
    void refusedPriorityDoesNotStopOpen();
    void refusedVolumeRead_data();
    void refusedVolumeRead();
    void outputCallbacksNeedAllThreeEvents_data();
    void outputCallbacksNeedAllThreeEvents();
    void callbacks_data();
    void callbacks();
    void textQueries_data();
    void textQueries();
    void initializedProperty();
    void useEqualizer_data();
    void useEqualizer();
    void destructionEndsInstanceThenUnloads();
    void secondInitializeKeepsTheFirstModule();
    void statusSoundShowsAnOutputFailureOnce();
    void collectionCopiesStoredValues();
    void windowAnswersSessionEndQuery();
};

// The real decoder module under the window's player, on a sound server of
// the test's own.
class TestPacedPlayer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void secondInitializeWhileASoundPlays_data();
    void secondInitializeWhileASoundPlays();
};

class TestLibrary : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loadFailuresExplainThemselves_data();
    void loadFailuresExplainThemselves();
    void symbolsAndRelease();
};

class TestMessageWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void postedMessageRunsOnOwnerThread();
    void postToDestroyedWindowIsDropped();
    void errorLeavingProcedureGoesToHandler();
};

class TestJingles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void jingle_data();
    void jingle();
    void jinglesDiffer();
};
