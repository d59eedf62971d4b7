// SPDX-License-Identifier: GPL-2.0-or-later
// pakvista-picture-helper: draws a skin's pictures for PakVista, confined,
// outside the program's process (skins/confined.h, skins/helpermain.h).
#include "skins/drawing.h"
#include "skins/helpermain.h"

int main(int argc, char** argv) { skins::RunPictureHelper(argc, argv, skins::DrawPicture); }
