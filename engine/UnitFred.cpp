// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/UnitFred.h"

#include <QTimer>

namespace engine {

TFred::TFred(std::string address, http::Limits limits, QObject* receiver, std::function<void()> onUnreachable)
    : address_(std::move(address)), limits_(limits), receiver_(receiver), onUnreachable_(std::move(onUnreachable)) {}

void TFred::run() {
    http::Client client(limits_);
    // The request waits in a local event loop of this thread: a short timer
    // there notices a cancellation and ends the request.
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, &client, [this, &client] {
        if (isInterruptionRequested())
            client.shutDown();
    });
    watchdog.start(50);
    try {
        client.get(address_);
    } catch (const http::ConnectError&) {
        if (!isInterruptionRequested())
            QMetaObject::invokeMethod(receiver_, onUnreachable_, Qt::QueuedConnection);
    } catch (const std::exception&) {
        // A page, an HTTP error status, a connection that broke or stalled
        // once made, or anything else: the network is there.
    }
}

} // namespace engine
