// SPDX-License-Identifier: GPL-2.0-or-later
// The connectivity probe: a thread that requests the probe reference page
// with an HTTP client of its own and reports one thing only, that the socket
// layer could not reach it (the request was never sent). Any other outcome is
// dropped.
#pragma once

#include "platform/http.h"

#include <QThread>
#include <functional>
#include <string>

namespace engine {

class TFred : public QThread {
    Q_OBJECT
public:
    // onUnreachable runs on the thread of `receiver`, by a queued call, and
    // not at all once `receiver` is gone.
    TFred(std::string address, http::Limits limits, QObject* receiver, std::function<void()> onUnreachable);

    // Asks the request to end; the thread finishes soon after.
    void cancel() { requestInterruption(); }

protected:
    void run() override;

private:
    std::string address_;
    http::Limits limits_;
    QObject* receiver_;
    std::function<void()> onUnreachable_;
};

} // namespace engine
