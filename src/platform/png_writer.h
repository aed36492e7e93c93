// Writes a 640x480 screen of palette indices as a 16-colour palette PNG.
#pragma once
#include "platform/host.h"

namespace pelgo {

// False when the file cannot be written.
bool WriteScreenPng(const char* path, const ScreenPixels& pixels);

}  // namespace pelgo
