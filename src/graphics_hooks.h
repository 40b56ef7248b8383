// graphics, for tests, fuzz targets and benchmarks only: what the frame, the layers and the
// sprites hold, and the differential check of the two compositors.
#pragma once

#include <cstdint>

#include "graphics.h"

// The frame as a layer, and its pixels (FRAME_WIDTH x FRAME_HEIGHT).
Layer grFrame();
const uint32_t *grFramePixels();

// A layer's size, key, pixels and clip zone.
int grLayerWidth(Layer layer);
int grLayerHeight(Layer layer);
bool grLayerIsKeyed(Layer layer);
const uint32_t *grLayerPixels(Layer layer);
FrameBox grLayerClip(Layer layer);
// What was drawn in the layer since it was last composed (for the frame: since the last
// composition began), as one rectangle; empty when nothing was.
FrameBox grLayerDrawn(Layer layer);

// The saved-zones layer, or nullptr.
Layer grSavedZones();

// A sprite's size.
int grSpriteWidth(const GrSprite *sprite);
int grSpriteHeight(const GrSprite *sprite);
// Its pixel at (x, y), inside its width and height.
uint32_t grSpritePixel(const GrSprite *sprite, int x, int y);

// For the differential test: from grShadowBegin on, every composition and every fade step is also
// made the literal way into a second frame, and the two frames are compared after each
// composition; grShadowEnd stops and tells the first one that differed.
struct GrShadowReport {
    long numFrames; // compositions compared
    long firstBad;  // the first that differed (from 0), -1 for none
    int x, y;       // its first differing pixel, row after row
    uint32_t literal, damage;
};
void grShadowBegin();
GrShadowReport grShadowEnd();
