// SPDX-License-Identifier: GPL-2.0-or-later
#include "tests.h"

#include "platform/msgwindow.h"

#include <QTest>
#include <QThread>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

// Tests message windows, whose procedure runs when the owner thread's event loop delivers a posted
// message. The recording procedure stores each call with the thread it ran on, so the tests can
// tell when, where and whether delivery happened. They cover a post from another thread, a window
// destroyed with a message still queued, and an exception thrown by the procedure.
struct Received {
    unsigned message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    QThread* thread;
};

msgwindow::WindowProc recordingProcedure(std::vector<Received>& received) {
    // The vector is captured by reference and has no lock: it must outlive the window, and the
    // calls must stay on the thread that reads it.
    return [&received](unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
        received.push_back({message, wParam, lParam, QThread::currentThread()});
        return msgwindow::Result(0);
    };
}

} // namespace

void TestMessageWindow::postedMessageRunsOnOwnerThread() {
    std::vector<Received> received;
    msgwindow::MessageWindow window(recordingProcedure(received));
    bool posted = false;
    // join returns after the post is done, so posted can be read here without a race.
    std::thread([&] { posted = msgwindow::post(window.handle(), 0x0400, 7, -9); }).join();
    QVERIFY(posted);
    QVERIFY(received.empty()); // delivered by the owner's event loop only
    QTRY_COMPARE(received.size(), std::size_t(1));
    QCOMPARE(received[0].message, 0x0400u);
    QCOMPARE(received[0].wParam, std::uintptr_t(7));
    QCOMPARE(received[0].lParam, std::intptr_t(-9));
    QCOMPARE(received[0].thread, QThread::currentThread());
}

void TestMessageWindow::postToDestroyedWindowIsDropped() {
    std::vector<Received> received;
    auto window = std::make_unique<msgwindow::MessageWindow>(recordingProcedure(received));
    const msgwindow::Handle handle = window->handle();
    QVERIFY(msgwindow::post(handle, 0x0400)); // still queued when the window goes
    window.reset();
    QVERIFY(!msgwindow::post(handle, 0x0400));
    // Gives the message queued before the reset its chance to arrive; without this the empty check
    // would prove nothing.
    QCoreApplication::processEvents();
    QVERIFY(received.empty());
    // Handles are never reused.
    msgwindow::MessageWindow next(recordingProcedure(received));
    QVERIFY(next.handle() != handle);
}

void TestMessageWindow::errorLeavingProcedureGoesToHandler() {
    QStringList errors;
    msgwindow::setErrorHandler([&](const QString& message) { errors << message; });
    msgwindow::MessageWindow window([](unsigned, std::uintptr_t, std::intptr_t) -> msgwindow::Result {
        throw std::runtime_error("Boom in the window procedure");
    });
    QVERIFY(msgwindow::post(window.handle(), 0x0400));
    QTRY_COMPARE(errors, QStringList{QStringLiteral("Boom in the window procedure")});
    // The handler refers to the local errors, so it must not stay installed after this function.
    msgwindow::setErrorHandler({});
}
