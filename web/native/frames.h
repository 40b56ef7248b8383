// frames: what velmora-frames adds to the engine.
#pragma once

// velmora.cpp's main, renamed by the build (-Dmain=velmoraProgramMain, with this header forced
// in): frames.cpp's main calls it with velmora's words.
int velmoraProgramMain(int argc, char **argv);
