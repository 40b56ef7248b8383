// The stage of the script targets: see stage.h.
#include "stage.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz.h"
#include "graphics.h"
#include "graphics_hooks.h"
#include "resource.h"
#include "resource_hooks.h"
#include "utils.h"
#include "writer.h"

namespace {

using writer::Bytes;

// Builds a small in-memory archive and a headless window once per process, then lends them to one
// script input after another. Static state ties the calls together: stageInit must come first,
// then each input adds its script, runs it, checks the results and removes it. The script record,
// its tags and the remembered background are single shared objects, so only one script can be
// entered at a time.
const uint32_t STAGE_KEY = 0xA800A8; // the transparent colour of the layers

// Pixels take 4 bits each, two to a byte. The fill steps by 37, which is odd, so 256 consecutive
// bytes take every value once and all 16 colours appear; the seed makes pictures differ.
writer::Image stageImage(uint16_t width, uint16_t height, uint8_t seed) {
    writer::Image image{ width, height, Bytes((size_t)width * height / 2) };
    for (size_t i = 0; i < image.pixels.size(); i++) image.pixels[i] = (uint8_t)(i * 37 + seed);
    return image;
}

// A sprite shaped as scenes' sprites are: transparent margins (colour 5, the key), rows
// transparent all through, and the pattern with its own transparent pixels between.
writer::Image shapedImage(uint16_t width, uint16_t height) {
    writer::Image image = stageImage(width, height, 12);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // The right margin varies with the row: at width 40 it starts at column 33, 32 or 31
            // as y % 3 is 0, 1 or 2.
            bool isClear = y < 3 || y >= height - 4 || y % 6 == 4 || x < 5 || x >= width - 7 - y % 3;
            if (!isClear) continue;
            uint8_t &b = image.pixels[(size_t)(y * width + x) / 2];
            // An even x is the high half of its byte, an odd x the low half. This holds only for
            // an even width, where each row starts on a whole byte.
            b = x % 2 == 0 ? (uint8_t)(5 << 4 | (b & 0x0F)) : (uint8_t)((b & 0xF0) | 5);
        }
    return image;
}

bool isStaged = false;
Layer stageBackground = nullptr; // the background every input starts from
TtmResource stageScript;
ResourceRef stageTags[256];

} // namespace

void stageInit() {
    if (isStaged) return;
    isStaged = true;
    // Set before graphicsInit() so that SDL picks the dummy drivers; the 1 overrides values
    // already in the environment.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<std::array<uint8_t, 3>> colors;
    for (int i = 0; i < 16; i++)
        colors.push_back({ (uint8_t)(i * 4), (uint8_t)(63 - i * 3), (uint8_t)(i * 2) });
    // Components here stay within 0 to 63. Times 4, 42 becomes 168, or 0xA8, which gives
    // STAGE_KEY's red and blue.
    colors[5] = { 42, 0, 42 }; // the key: pictures and sprites have transparent pixels

    writer::Archive archive;
    archive.add("P.PAL", writer::palResource(colors));
    archive.add("S.SCR", writer::scrResource(stageImage(64, 40, 1)));
    // The screen's width and height, not both: a whole screen's pixels would take most of a run.
    archive.add("F.SCR", writer::scrResource(stageImage(FRAME_WIDTH, 12, 2)));
    archive.add("T.SCR", writer::scrResource(stageImage(8, FRAME_HEIGHT, 11)));
    archive.add("D.SCR", writer::scrResource(stageImage(33, 10, 3)));
    // The 0 x 0 image has no pixel bytes at all, an edge case for sprite loading.
    archive.add("A.BMP", writer::bmpResource({ stageImage(16, 8, 4), stageImage(2, 2, 5), stageImage(0, 0, 6),
                                               shapedImage(40, 30) }));
    archive.add("O.BMP", writer::bmpResource({ stageImage(4, 4, 8), stageImage(5, 4, 9) }));
    std::vector<writer::Image> many(121, stageImage(2, 1, 10));
    archive.add("M.BMP", writer::bmpResource(many));
    Bytes map = archive.mapBytes(), bytes = archive.archiveBytes();
    Reader r;
    readerInit(&r, map.data(), (uint32_t)map.size(), "RESOURCE.MAP");
    FUZZ_CHECK(resParseMapImage(&r), "the stage's map: %s", r.failure.error);
    readerInit(&r, bytes.data(), (uint32_t)bytes.size(), resArchiveName());
    FUZZ_CHECK(resParseArchiveImage(&r), "the stage's archive: %s", r.failure.error);
    graphicsInit();
    grInitEmptyBackground();
    stageBackground = grBackground();
    // The empty description is a string literal, so it must not be written to or freed.
    for (ResourceRef &tag : stageTags) tag = ResourceRef{ 0, (char *)"" };
}

void stageAddScript(const uint8_t *script, size_t size, uint16_t numTags) {
    FUZZ_CHECK(numTtmResources < RES_MAX_TTM, "no room for the script");
    stageScript.name = (char *)"FUZZ.TTM";
    stageScript.data = fuzzCopy(script, size);
    stageScript.dataSize = (uint32_t)size;
    // Capped so that the count stays inside stageTags: 300 declared tags become 255.
    stageScript.numTags = numTags < 256 ? numTags : 255;
    stageScript.tags = stageTags;
    ttmResources[numTtmResources++] = &stageScript;
}

// The script must be the table's last entry. Its bytes are freed here, so whatever still reads
// them has to be stopped first, as the ttm target does with its thread and slot.
void stageRemoveScript() {
    FUZZ_CHECK(numTtmResources > 0 && ttmResources[numTtmResources - 1] == &stageScript,
               "the script is gone");
    ttmResources[--numTtmResources] = nullptr;
    free(stageScript.data);
    stageScript.data = nullptr;
    grDropSavedZones();
    // A different handle means the run replaced the background; the new one is remembered for the
    // next input's comparison.
    if (grBackground() != stageBackground) {
        grInitEmptyBackground();
        stageBackground = grBackground();
    }
}

// The layer's pixels are the engine's own block, read whole: the sanitizer's check of every
// read would take much of a run.
__attribute__((no_sanitize("address"))) void stageCheckLayer(Layer layer) {
    FUZZ_CHECK(grLayerWidth(layer) == FRAME_WIDTH && grLayerHeight(layer) == FRAME_HEIGHT &&
                   grLayerIsKeyed(layer),
               "a thread's layer of %d x %d", grLayerWidth(layer), grLayerHeight(layer));
    FrameBox clip = grLayerClip(layer), drawn = grLayerDrawn(layer);
    FUZZ_CHECK(
        clip.w <= 0 || clip.h <= 0 ||
            (clip.x >= 0 && clip.y >= 0 && clip.x + clip.w <= FRAME_WIDTH && clip.y + clip.h <= FRAME_HEIGHT),
        "the clip zone %d,%d %dx%d is out of the layer", clip.x, clip.y, clip.w, clip.h);
    FUZZ_CHECK(drawn.w <= 0 || drawn.h <= 0 ||
                   (drawn.x >= 0 && drawn.y >= 0 && drawn.x + drawn.w <= FRAME_WIDTH &&
                    drawn.y + drawn.h <= FRAME_HEIGHT),
               "the drawn rectangle %d,%d %dx%d is out of the layer", drawn.x, drawn.y, drawn.w, drawn.h);
    uint32_t palette[GR_NUM_COLORS];
    for (int i = 0; i < GR_NUM_COLORS; i++) palette[i] = grPaletteColor((uint8_t)i);
    const uint32_t *pixels = grLayerPixels(layer);
    for (int y = 0; y < FRAME_HEIGHT; y++)
        for (int x = 0; x < FRAME_WIDTH; x++) {
            uint32_t p = pixels[y * FRAME_WIDTH + x];
            if (p == STAGE_KEY) continue;
            // The far edges are exclusive: x 10 with width 5 covers columns 10 to 14. With an
            // empty rectangle, any pixel other than the key fails.
            bool isDrawn = drawn.w > 0 && drawn.h > 0 && x >= drawn.x && x < drawn.x + drawn.w &&
                           y >= drawn.y && y < drawn.y + drawn.h;
            FUZZ_CHECK(isDrawn, "pixel %d,%d is drawn outside the drawn rectangle", x, y);
            bool isColor = false;
            for (uint32_t c : palette) isColor = isColor || p == c;
            FUZZ_CHECK(isColor, "pixel %d,%d is 0x%06x, no palette colour", x, y, p);
        }
}

// The composition has to run between grShadowBegin() and grShadowEnd(), whose report gives a
// negative firstBad when the two frames agree.
void stageCheckComposition(const Layer *layers, int numLayers) {
    grShadowBegin();
    grComposeFrame(layers, numLayers);
    GrShadowReport report = grShadowEnd();
    FUZZ_CHECK(report.firstBad < 0, "the damage frame differs at %d,%d: 0x%06x, the literal one 0x%06x",
               report.x, report.y, report.damage, report.literal);
}

bool stageIsPassMessage(const char *message) {
    // The two patterns accept any resource name, while the odd-width message must match exactly.
    return fuzzMatches("SCR resource %s not found.", message) ||
           fuzzMatches("BMP resource %s not found.", message) ||
           strcmp(message, "grLoadBmp(): can't manage odd widths") == 0;
}
