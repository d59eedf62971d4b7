// SPDX-License-Identifier: GPL-2.0-or-later
// One test program per folder: runs every test class it names and fails when
// any of them fails.
#pragma once

#include <QApplication>
#include <QTest>

template <typename Test>
int runTestClass(int argc, char** argv) {
    Test test;
    return QTest::qExec(&test, argc, argv) != 0 ? 1 : 0;
}

template <typename... Tests>
int runTestClasses(int argc, char** argv) {
    // As the program does at its start (notifications::keepBusRuleBreachesNonFatal).
    if (qEnvironmentVariableIsEmpty("DBUS_FATAL_WARNINGS"))
        qputenv("DBUS_FATAL_WARNINGS", "0");
    QApplication app(argc, argv);
    return (runTestClass<Tests>(argc, argv) + ...);
}

#define PAKVISTA_TEST_MAIN(...)                                                                          \
    int main(int argc, char** argv) { return runTestClasses<__VA_ARGS__>(argc, argv); }
