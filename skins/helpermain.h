// SPDX-License-Identifier: GPL-2.0-or-later
// The picture helper's side of the protocol (protocol.h): the whole life of
// the helper program, whose main only names the drawing it does.
//
//   pakvista-picture-helper --address-space BYTES --cpu SECONDS
//
// It closes every descriptor it was started with but its standard ones,
// sets its limits (platform/sandbox.h), starts Qt's GUI part on the offscreen
// platform (fonts and image readers), confines itself, greets the loader and
// only then reads requests, answering each with what `draw` gives, until its
// input ends.
#pragma once

#include "skins/protocol.h"

#include <functional>

namespace skins {

using DrawFunction = std::function<protocol::Answer(const protocol::Request&)>;

// Never returns: ends the process with 0 once its input ended between two
// requests, 2 for a wrong command line or a sandbox that cannot be set up, 3
// for a request the protocol does not allow or a channel that broke.
[[noreturn]] void RunPictureHelper(int argc, char** argv, const DrawFunction& draw);

} // namespace skins
