// Entry points of the backends and the event reader that take the device
// directory or node as an argument. The program always uses the real
// kernel paths (through the operations of graphics.h); the unit tests use
// directories of their own with stand-in nodes.
#pragma once

#include "graphics/graphics.h"

// fb_backend_init on the framebuffer node `path`.
DrawSurface* fb_backend_init_at(DisplayBackend* backend, const char* path);
// Makes adf_init look up the ADF nodes in `dir` (nullptr: /dev again).
void adf_set_device_dir(const char* dir);
// ev_init over the event devices of `dir`.
int ev_init_dir(const char* dir);
// Closes every device of the event table and empties it.
void ev_close_all();
