// island: the island scenery drawn into the background, its waves, and the holiday layer.
#include "island.h"

#include <cstdio>
#include <cstdlib>

#include "graphics.h"
#include "utils.h"

static IslandState islandState;

// The waves' pacing.
static struct {
    bool isShown; // from islandSetUp to islandRelease
    uint16_t delay;
    uint16_t timer;
} islandWaves;

static TtmSlot islandBackgroundSlot; // bank 0: the sheet the scenery is drawn from
static TtmSlot islandHolidaySlot;    // bank 0: the holiday sheet, only while it is drawn
static Layer islandHoliday = nullptr;

// Which wave spot is redrawn next, and the wave frame; never reset, so a new island carries
// on where the previous one stopped.
static int counter1 = 0;
static int counter2 = 0;

enum { ISLAND_WAVE_TICKS = 8 };

struct IslandSprite {
    uint16_t sprite;
    int16_t x, y;
};

// Wave spots, first frame of each; the frames follow as sprite + 1 and sprite + 2.
static const IslandSprite islandWavesNormal[] = { { 3, 270, 306 }, { 6, 364, 319 }, { 9, 518, 303 } };
static const IslandSprite islandWavesLow[] = {
    { 39, 129, 340 }, { 30, 233, 323 }, { 33, 367, 356 }, { 36, 558, 323 }
};
static const IslandSprite islandHolidays[] = {
    { 0, 410, 298 }, { 1, 333, 286 }, { 2, 404, 267 }, { 3, 361, 155 }
};

// Cloud kinds: sprite 15 + kind, x and y bounds.
static const struct { int maxX, maxY; } islandClouds[] = { { 511, 99 }, { 448, 78 }, { 376, 59 } };

// The island's pen: into the background picture as it is now, at the island's position.
static GrPen islandPen() {
    return GrPen{ grBackground(), islandState.offsetX, islandState.offsetY };
}

// A sprite of the island's sheet, drawn into the background relative to the island.
static void islandDraw(uint16_t sprite, int16_t x, int16_t y) {
    GrPen pen = islandPen();
    ttmDrawSprite(&pen, &islandBackgroundSlot, x, y, sprite, 0);
}

static int islandNumClouds() {
    if (rand() % 2 != 0) return 1;
    if (rand() % 2 != 0) return 0;
    for (int n = 2; n < 5; n++)
        if (rand() % 4 != 0) return n;
    return 5;
}

// The whole scenery, drawn into a freshly loaded background picture, and the first waves.
static void islandDrawScenery() {
    if (islandState.isNight) {
        ttmLoadScreen("NIGHT.SCR");
    } else {
        char name[16];
        snprintf(name, sizeof(name), "OCEAN0%d.SCR", rand() % 3);
        ttmLoadScreen(name);
    }

    ttmLoadBmp(&islandBackgroundSlot, 0, "MRAFT.BMP");
    int16_t raftX = islandState.isLowTide ? 529 : 512;
    int16_t raftY = islandState.isLowTide ? 281 : 266;
    if (islandState.raftStage >= 1 && islandState.raftStage <= 5)
        islandDraw((uint16_t)(islandState.raftStage - 1), raftX, raftY);

    ttmLoadBmp(&islandBackgroundSlot, 0, "BACKGRND.BMP");
    bool isFlipped = rand() % 2 == 0;
    // The clouds stay where they are drawn, whatever the island's position.
    const GrPen sky = { grBackground(), 0, 0 };
    int numClouds = islandNumClouds();
    for (int i = 0; i < numClouds; i++) {
        int kind = rand() % 3;
        int x = rand() % islandClouds[kind].maxX;
        int y = rand() % islandClouds[kind].maxY;
        if (isFlipped)
            ttmDrawSpriteFlip(&sky, &islandBackgroundSlot, (int16_t)x, (int16_t)y, (uint16_t)(15 + kind), 0);
        else
            ttmDrawSprite(&sky, &islandBackgroundSlot, (int16_t)x, (int16_t)y, (uint16_t)(15 + kind), 0);
    }

    islandDraw(0, 288, 279);
    islandDraw(13, 442, 148);
    islandDraw(12, 365, 122);
    islandDraw(14, 396, 279);
    if (islandState.isLowTide) {
        islandDraw(1, 249, 303);
        islandDraw(2, 150, 328);
    }
    for (int i = 0; i < 4; i++) islandAnimate();
    islandWaves.timer = ISLAND_WAVE_TICKS;
    islandWaves.delay = ISLAND_WAVE_TICKS;
}

void islandAnimate() {
    const IslandSprite *spots = islandState.isLowTide ? islandWavesLow : islandWavesNormal;
    int numSpots = islandState.isLowTide ? 4 : 3;
    counter2 = (counter2 + 1) % numSpots;
    const IslandSprite &spot = spots[counter2];
    islandDraw((uint16_t)(spot.sprite + counter1), spot.x, spot.y);
    if (counter2 == 0) counter1 = (counter1 + 1) % 3;
}

void islandAnimateWhenDue() {
    if (islandWaves.timer != 0) return;
    debugMsg("    ------> Animate bg");
    islandWaves.timer = islandWaves.delay;
    islandAnimate();
}

bool islandWavesAreShown() {
    return islandWaves.isShown;
}

uint16_t islandWavesDelay() {
    return islandWaves.delay;
}

uint16_t islandWavesTimer() {
    return islandWaves.timer;
}

void islandWavesCountDown(uint16_t ticks) {
    islandWaves.timer = (uint16_t)(islandWaves.timer - ticks);
}

// The holiday layer, when islandState names a holiday.
static void islandDrawHoliday() {
    if (islandState.holidayKind == 0) return;
    islandHoliday = grNewLayer();
    ttmLoadBmp(&islandHolidaySlot, 0, "HOLIDAY.BMP");
    unsigned kind = (unsigned)islandState.holidayKind;
    if (kind >= 1 && kind <= 4) {
        const IslandSprite &h = islandHolidays[kind - 1];
        const GrPen pen = { islandHoliday, islandState.offsetX, islandState.offsetY };
        ttmDrawSprite(&pen, &islandHolidaySlot, h.x, h.y, h.sprite, 0);
    }
    ttmReleaseBmp(&islandHolidaySlot, 0);
}

const IslandState *islandCurrentState() {
    return &islandState;
}

void islandSetUp(const IslandState *look) {
    islandState = *look;
    ttmInitSlot(&islandBackgroundSlot);
    islandWaves.isShown = true;
    islandDrawScenery();
    ttmInitSlot(&islandHolidaySlot);
    islandHoliday = nullptr;
    islandDrawHoliday();
}

void islandRelease() {
    islandWaves.isShown = false;
    ttmResetSlot(&islandBackgroundSlot);
    if (islandHoliday != nullptr) {
        grFreeLayer(islandHoliday);
        islandHoliday = nullptr;
    }
}

void islandSetUpBlack() {
    grInitEmptyBackground();
}

const TtmSlot *islandSlot() {
    return &islandBackgroundSlot;
}

Layer islandHolidayLayer() {
    return islandHoliday;
}
