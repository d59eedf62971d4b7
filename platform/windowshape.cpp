// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/windowshape.h"

#include <QGuiApplication>
#include <QWindow>
#include <vector>

#if __has_include(<xcb/shape.h>) && QT_CONFIG(xcb)
// Hands a region of device pixels to the X server as a window's bounding shape, when the build has
// the xcb shape header and Qt's xcb support; otherwise stubs report false and do nothing. Both
// public functions depend on shapeConnection, which gives null unless Qt runs on X11 with the
// extension present.
#define PAKVISTA_HAVE_XCB_SHAPE 1
#include <QtGui/qguiapplication_platform.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#endif

namespace windowshape {

#ifdef PAKVISTA_HAVE_XCB_SHAPE

namespace {

xcb_connection_t* shapeConnection() {
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    xcb_connection_t* connection = x11->connection();
    // The reply is cached and owned by the connection: it must not be freed, and repeated calls
    // need no new round trip.
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection, &xcb_shape_id);
    return shape && shape->present ? connection : nullptr;
}

} // namespace

bool CanSetDevicePixels(const QWindow* window) {
    // A window has no handle until its native window is created, so this test also keeps winId()
    // in SetDevicePixels from creating one.
    return window && window->handle() && shapeConnection();
}

void SetDevicePixels(const QWindow* window, const QRegion& devicePixels) {
    if (!CanSetDevicePixels(window))
        return;
    xcb_connection_t* connection = shapeConnection();
    std::vector<xcb_rectangle_t> rectangles;
    rectangles.reserve(std::size_t(devicePixels.rectCount()));
    for (const QRect& r : devicePixels)
        rectangles.push_back({qint16(r.x()), qint16(r.y()), quint16(r.width()), quint16(r.height())});
    // A region's rectangles come in bands, top to bottom, left to right.
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED,
                         xcb_window_t(window->winId()), 0, 0, quint32(rectangles.size()), rectangles.data());
    // xcb only queues requests; without the flush the new outline could wait until something else
    // is sent.
    xcb_flush(connection);
}

#else

bool CanSetDevicePixels(const QWindow*) { return false; }
void SetDevicePixels(const QWindow*, const QRegion&) {}

#endif

} // namespace windowshape
