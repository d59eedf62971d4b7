// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/art/art.h"

#include <QtCore/qglobal.h>

// Q_INIT_RESOURCE declares the initialiser in the enclosing namespace, so it has to
// be called from the global one.
static void initArtResources() {
    Q_INIT_RESOURCE(art);
    Q_INIT_RESOURCE(artmore);
}

namespace art {

void init() {
    initArtResources();
}

} // namespace art
