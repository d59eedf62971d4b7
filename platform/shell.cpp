// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/shell.h"

#include "platform/http.h"
#include "platform/trace.h"

#include <QDesktopServices>
#include <QUrl>

namespace shell {

bool Shell::open(const QString& address) {
    trace::event("open", {address});
    return doOpen(address);
}

bool DesktopShell::doOpen(const QString& address) {
    // Only web addresses are handed over: nothing a page holds can open a
    // local file or start a program.
    // The address goes to the browser as it would go on a request line.
    const QUrl url = QUrl::fromEncoded(http::requestTarget(address.toLatin1().toStdString()), QUrl::StrictMode);
    if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        return QDesktopServices::openUrl(url);
    return false;
}

} // namespace shell
