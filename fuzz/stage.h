// The stage of the script targets (ttm, ads): an archive of pictures and sheets made by the
// archive writer and loaded from memory, the window on SDL's dummy drivers, and the input's
// TTM script entered in the resource table as FUZZ.TTM, so that the interpreter finds it and
// the pictures by name as the program does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics.h"

// The stage's archive, whose names the seeds use: S.SCR, a small picture; F.SCR, as wide as
// the screen; T.SCR, as high; D.SCR, of an odd width; A.BMP, a sheet of sprites; O.BMP, whose
// second image has an odd width; M.BMP, of more images than a bank holds.

// Loads the archive and opens the window, once; every later call does nothing.
void stageInit();
// Enters a copy of the script (in a block of its own) as FUZZ.TTM, declaring numTags tags.
void stageAddScript(const uint8_t *script, size_t size, uint16_t numTags);
// Takes FUZZ.TTM out of the table and frees it, and gives the background and the saved zones
// back their state at the start, so that every input starts alike.
void stageRemoveScript();
// Checks a scene thread's layer: in its bounds, and every pixel outside what counts as drawn
// transparent, every other pixel transparent or a palette colour.
void stageCheckLayer(Layer layer);
// Composes the frame from the layers given, the damage way and the literal way, and checks
// that both give the same frame.
void stageCheckComposition(const Layer *layers, int numLayers);
// Whether a failure's message is one a pass of the interpreter may end the program with.
bool stageIsPassMessage(const char *message);
