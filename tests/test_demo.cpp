// The demo island as built into build/demo: every name it asks for is there, every scene of
// the story plays without a warning, the story runs, and its sources round-trip.
#include <gtest/gtest.h>

#include <SDL.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

#include "ads.h"
#include "calcpath.h"
#include "events.h"
#include "graphics.h"
#include "graphics_hooks.h"
#include "island.h"
#include "platform.h"
#include "play.h"
#include "resource.h"
#include "scenes.h"
#include "sdl_hooks.h"
#include "sound.h"
#include "story.h"
#include "story_hooks.h"
#include "support.h"
#include "ttm.h"
#include "utils.h"
#include "walk.h"

namespace fs = std::filesystem;

namespace {

// Both paths come from macros set at build time. They must stay valid after SetUp changes the
// working directory, because the tests go on building file names from them, so a relative path
// would no longer lead to the demo.
const std::string demoDir = VELMORA_DEMO_DIR;
const std::string demoSources = VELMORA_DEMO_SOURCES;

// Reads in binary so that comparisons see the exact bytes. A file that cannot be opened yields an
// empty string, so a missing file shows up as a content mismatch against any source that is not
// empty.
std::string readFile(const fs::path &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Linear search by exact, case-sensitive name. The first match wins, and nullptr means the table
// holds no such name, which callers must check before using the result.
template <typename T> const T *findIn(T *const *table, int count, const std::string &name) {
    for (int i = 0; i < count; i++)
        if (name == table[i]->name) return table[i];
    return nullptr;
}

// Loads the demo archive once, in the demo folder, with a temporary HOME for the state file.
class DemoEnvironment : public testing::Environment {
  public:
    // The order matters: the dummy drivers and HOME are in place before any resource is read, and
    // the change of directory comes before parseResourceFiles because that is given a bare file
    // name. A failed ASSERT returns at once and leaves the later steps undone.
    void SetUp() override {
        ASSERT_TRUE(fs::exists(demoDir + "/RESOURCE.MAP"))
            << "the demo is built with the project: " << demoDir;
        support::useDummyDrivers();
        setenv("HOME", home.path().c_str(), 1);
        ASSERT_EQ(chdir(demoDir.c_str()), 0);
        parseResourceFiles("RESOURCE.MAP");
    }
    // A member rather than a local of SetUp, so the folder lasts as long as the environment and a
    // test can still look for the state file in it.
    support::TempDir home;
};

// Set in main before the tests run. GoogleTest owns the object once it is registered, so nothing
// here may delete it.
DemoEnvironment *environment = nullptr;

// The TTM string arguments (resource names) and tags that a script's bytecode names.
struct TtmNames {
    std::set<std::string> screens, images;
    std::set<uint16_t> tags;
};

// Walks the bytecode from offset 0, with ttmNextInstruction moving the offset along. Local and
// ordinary tags go into one set, since the caller only asks whether a tag exists. When the walk
// stops, the offset must equal dataSize; anything else means that the last instruction did not
// fit.
TtmNames ttmNames(const TtmResource *ttm) {
    TtmNames names;
    uint32_t offset = 0;
    TtmInstruction ins;
    while (ttmNextInstruction(ttm->data, ttm->dataSize, &offset, &ins)) {
        EXPECT_NE(ins.op, nullptr) << ttm->name << ": a word without a name, 0x" << std::hex << ins.word;
        if (ins.word == TTM_LOAD_SCREEN) names.screens.insert(ins.text);
        if (ins.word == TTM_LOAD_IMAGE) names.images.insert(ins.text);
        if (ins.word == TTM_TAG || ins.word == TTM_LOCAL_TAG) names.tags.insert(ins.args[0]);
    }
    EXPECT_EQ(offset, ttm->dataSize) << ttm->name << " is cut off";
    return names;
}

} // namespace

// Follows names from the top down: fixed names first, then the story's scenes to ADS tags, ADS
// scripts to TTM slots and tags, and finally TTM scripts to pictures and sheets. A break is
// reported with the name of the script that asks.
TEST(DemoData, EveryNameTheProgramAndTheScriptsAskForIsThere) {
    for (const char *name : { "INTRO.SCR", "NIGHT.SCR", "OCEAN00.SCR", "OCEAN01.SCR", "OCEAN02.SCR" })
        EXPECT_NE(findIn(scrResources, numScrResources, name), nullptr) << name;
    // The counts are lower bounds: a sheet may hold more images than listed, but not fewer.
    const struct {
        const char *name;
        int minImages;
    } sheets[] = { { "BACKGRND.BMP", 42 },
                   { "MRAFT.BMP", 5 },
                   { "HOLIDAY.BMP", 4 },
                   { "TAVIWALK.BMP", 33 },
                   { "BOAT.BMP", 1 } };
    for (const auto &sheet : sheets) {
        const BmpResource *bmp = findIn(bmpResources, numBmpResources, sheet.name);
        ASSERT_NE(bmp, nullptr) << sheet.name;
        EXPECT_GE(bmp->numImages, sheet.minImages) << sheet.name;
    }
    EXPECT_EQ(numPalResources, 1);
    for (int i = 0; i < SOUND_NUM_SAMPLES; i++)
        EXPECT_TRUE(fs::exists(demoDir + "/sound" + std::to_string(i) + ".wav")) << "sound" << i << ".wav";

    // Every story scene's script and tag.
    for (const StoryScene &scene : storyScenes) {
        const AdsResource *ads = findIn(adsResources, numAdsResources, scene.scriptName);
        ASSERT_NE(ads, nullptr) << scene.scriptName;
        // Zero stands for "tag not found" in the check below, so it has to be reset for each
        // scene. What adsLoad prints is captured and dropped; only the offset is judged.
        uint32_t start = 0;
        testing::internal::CaptureStdout();
        adsLoad(ads->data, ads->dataSize, ads->numTags, (uint16_t)scene.scriptTag, &start);
        adsReleaseAds();
        testing::internal::GetCapturedStdout();
        EXPECT_NE(start, 0u) << scene.scriptName << " has no tag " << scene.scriptTag;
    }
    // Every script each ADS names, every tag its scenes start, every picture and sheet.
    for (int i = 0; i < numAdsResources; i++) {
        const AdsResource *ads = adsResources[i];
        // Maps a slot id to the script loaded there. If two resources share an id, the later one
        // replaces the earlier. A resource that was not found is left out, so starting a scene in
        // its slot fails the ASSERT further down.
        std::map<uint16_t, const TtmResource *> slots;
        for (int r = 0; r < ads->numResources; r++) {
            const TtmResource *ttm = findIn(ttmResources, numTtmResources, ads->resources[r].name);
            EXPECT_NE(ttm, nullptr) << ads->name << " names " << ads->resources[r].name;
            EXPECT_LT(ads->resources[r].id, SCENE_MAX_SLOTS) << ads->name;
            if (ttm != nullptr) slots[ads->resources[r].id] = ttm;
        }
        uint32_t offset = 0;
        AdsInstruction ins;
        while (adsNextInstruction(ads->data, ads->dataSize, &offset, &ins)) {
            if (ins.op == nullptr) continue;
            ASSERT_FALSE(ins.isCutOff) << ads->name << " is cut off";
            uint16_t word = ins.word;
            const uint16_t *a = ins.args;
            // The local form carries one more argument in front, so arguments 4, 2, 7 mean slot 2
            // and tag 7, while the plain form reads slot 4 and tag 2 from the same values. For
            // other instructions these values mean nothing, and the next line discards them.
            uint16_t slot = word == ADS_ADD_SCENE_LOCAL ? a[1] : a[0],
                     tag = word == ADS_ADD_SCENE_LOCAL ? a[2] : a[1];
            if (word != ADS_ADD_SCENE && word != ADS_ADD_SCENE_LOCAL) continue;
            ASSERT_TRUE(slots.count(slot))
                << ads->name << " starts a scene in slot " << slot << ", which it loads nothing into";
            // Slot 0 is exempt from the tag check, though it must still have a script loaded. The
            // count above also guarantees that slots[slot] finds an entry instead of inserting a
            // null one.
            EXPECT_TRUE(slot == 0 || ttmNames(slots[slot]).tags.count(tag))
                << ads->name << " starts tag " << tag << " of " << slots[slot]->name;
        }
    }
    // Goes through the whole TTM table, so scripts that no ADS names are checked as well.
    for (int i = 0; i < numTtmResources; i++) {
        TtmNames names = ttmNames(ttmResources[i]);
        for (const std::string &s : names.screens)
            EXPECT_NE(findIn(scrResources, numScrResources, s), nullptr)
                << ttmResources[i]->name << " loads " << s;
        for (const std::string &s : names.images)
            EXPECT_NE(findIn(bmpResources, numBmpResources, s), nullptr)
                << ttmResources[i]->name << " loads " << s;
    }
}

// Runs the story code at maximum speed: the first wait handles the M key.
static void startAtMaximumSpeed() {
    // The window and the speed setting are shared by the story tests of this process, so whichever
    // runs first sets them up. The flag is raised only after success; a failed ASSERT returns from
    // this helper alone, and the next test tries again.
    static bool isStarted = false;
    if (isStarted) return;
    soundDisabled = 1;
    support::openWindow();
    ASSERT_TRUE(support::startMaximumSpeed());
    isStarted = true;
}

// Plays one scene of the story as the story does: the island from the scene (or a black
// background), the walk to its start, the scene, the walk away. onSceneFrame, when given, is
// called at every present of the scene itself (not of the walks); isIslandAtHome keeps the
// island where it is drawn, at normal tide.
static void playStoryScene(const StoryScene &scene, const std::function<void()> &onSceneFrame = nullptr,
                           bool isIslandAtHome = false) {
    // A scene with storyDay 0 is not tied to a day and is played as on day 1.
    storyCurrentDay = scene.storyDay != 0 ? scene.storyDay : 1;
    if (scene.flags & SCENE_ON_ISLAND) {
        storyCalculateIslandFromScene(&scene);
        // Overrides the position just calculated, and must come before islandSetUp, which is given
        // storyIsland. A shifted island keeps its fixed offset of -272 columns; any other sits at
        // 0.
        if (isIslandAtHome) {
            storyIsland.isLowTide = 0;
            storyIsland.offsetX = (scene.flags & SCENE_SHIFTED_ISLAND) ? -272 : 0;
            storyIsland.offsetY = 0;
        }
        islandSetUp(&storyIsland);
        walkPlay(0, 0, scene.startSpot, scene.startHeading, 0);
    } else {
        islandSetUpBlack();
    }
    storySetOffset(&scene, (scene.flags & SCENE_ON_ISLAND) != 0);
    // The hook is set only around playAds, so presents made by the walks before and after do not
    // reach the callback. An empty function leaves the hook unset.
    support::onPresent = onSceneFrame;
    playAds(scene.scriptName, (uint16_t)scene.scriptTag);
    support::onPresent = nullptr;
    if (scene.flags & SCENE_ON_ISLAND) {
        walkPlay(scene.endSpot, scene.endHeading, 2, 0, 0);
        islandRelease();
    }
}

TEST(DemoStory, EveryScenePlaysOnItsIslandWithoutAWarning) {
    startAtMaximumSpeed();
    // A fixed seed keeps the random choices the same from run to run, so that a failure can be
    // repeated.
    srand(7);
    sceneInit();
    storyCurrentDay = 1;
    // Anything at all written to stderr while the scenes play fails the test, and the failure
    // message shows the text.
    testing::internal::CaptureStderr();
    for (const StoryScene &scene : storyScenes) playStoryScene(scene);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
}

// The sky is never still over the island: every scene there moves something in the top rows
// (what the top 170 rows of an 800 x 600 window show), and in the scenes where the sea glints
// (slot 2, tag 10 of the scene's script) the rows below the island change too.
TEST(DemoStory, TheSkyMovesInEverySceneOnTheIslandAndTheSeaGlintsInSome) {
    startAtMaximumSpeed();
    srand(17);
    sceneInit();
    // The window's 600 rows show the frame's 480, so 170 window rows are 170 * 480 / 600 = 136
    // frame rows. Rows 136 to 391 hold the island and are not compared.
    const int skyRows = 136, seaFrom = 392;
    std::vector<uint32_t> first;
    bool skyMoved = false, seaMoved = false, glints = false;
    // Runs at each present of a scene. The first call only stores the frame as the reference, and
    // later calls compare with it, so a scene needs at least two presents to show movement.
    auto look = [&] {
        const uint32_t *frame = grFramePixels();
        if (first.empty()) {
            first.assign(frame, frame + FRAME_WIDTH * FRAME_HEIGHT);
            return;
        }
        for (int y = 0; y < FRAME_HEIGHT; y++) {
            // The reference picks which flag this row feeds: row 100 the sky's, row 400 the sea's.
            // Once a flag is set, its remaining rows are skipped, so it stays set for the rest of
            // the scene.
            bool &moved = y < skyRows ? skyMoved : seaMoved;
            if (moved || (y >= skyRows && y < seaFrom)) continue;
            const uint32_t *row = frame + y * FRAME_WIDTH;
            moved = !std::equal(row, row + FRAME_WIDTH, first.begin() + y * FRAME_WIDTH);
        }
        for (const SceneThread &thread : sceneThreads)
            glints |= thread.isRunning != SCENE_FREE && thread.sceneSlot == 2 && thread.sceneTag == 10;
    };
    int numScenes = 0, numGlinting = 0;
    for (const StoryScene &scene : storyScenes) {
        if (!(scene.flags & SCENE_ON_ISLAND)) continue;
        // An empty reference makes the next call of look store a new one; otherwise this scene
        // would be compared with the previous scene's first frame.
        first.clear();
        skyMoved = seaMoved = glints = false;
        // Keeping the island at home makes the fixed row limits fit, since an island moved up or
        // down would cross them.
        playStoryScene(scene, look, true);
        numScenes++;
        EXPECT_TRUE(skyMoved) << scene.scriptName << " " << scene.scriptTag;
        // The check goes one way: a glinting scene must change the sea rows, while a scene without
        // glints may change them or not.
        if (glints) {
            numGlinting++;
            EXPECT_TRUE(seaMoved) << scene.scriptName << " " << scene.scriptTag;
        }
    }
    // Together these two demand that some island scenes glint and some do not, so the check above
    // cannot pass by never being reached.
    EXPECT_GT(numGlinting, 0);
    EXPECT_LT(numGlinting, numScenes);
}

TEST(DemoStory, SequencesOfTheStoryPlayWithoutAWarning) {
    startAtMaximumSpeed();
    srand(11);
    sceneInit();
    testing::internal::CaptureStderr();
    playIntro();
    for (int i = 0; i < 6; i++) storyPlaySequence();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    // HOME points to the temporary folder, so the state file the story writes must appear there.
    EXPECT_TRUE(fs::exists(environment->home.file(".velmora")));
}

// The damage compositor against the literal one over the story: every frame composed both ways.
TEST(DemoStory, EveryFrameOfTheStoryComposesAsTheLiteralCompositorDoes) {
    startAtMaximumSpeed();
    srand(13);
    sceneInit();
    grUseCompositor(GR_COMPOSE_DAMAGE);
    // Only frames composed between grShadowBegin and grShadowEnd are compared. A firstBad of -1
    // means that none differed.
    grShadowBegin();
    playIntro();
    for (int i = 0; i < 8; i++) storyPlaySequence();
    GrShadowReport r = grShadowEnd();
    EXPECT_EQ(r.firstBad, -1) << r.numFrames << " frames compared; frame " << r.firstBad
                              << " differs first at (" << r.x << ", " << r.y << "): literal " << std::hex
                              << r.literal << ", damage " << r.damage;
    // Guards against passing with few or no frames compared.
    EXPECT_GE(r.numFrames, 2000);
    printf("%ld frames compared\n", r.numFrames);
}

TEST(DemoSources, DumpGivesBackTheSourcesAndPackingTheDumpChangesNothing) {
    // Works on copies in a temporary folder, because dump writes its output below the folder it
    // runs in.
    support::TempDir work;
    fs::copy_file(demoDir + "/RESOURCE.MAP", work.file("RESOURCE.MAP"));
    fs::copy_file(demoDir + "/RESOURCE.001", work.file("RESOURCE.001"));
    support::RunResult dumped = support::runVelmora(work.path(), { "dump" });
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    EXPECT_EQ(dumped.err, "");
    // Pictures come out as the generator wrote them; listings as written, less their comments.
    size_t numCompared = 0;
    for (const char *kind : { "SCR", "BMP", "TTM", "ADS" }) {
        for (const auto &entry : fs::directory_iterator(demoSources + "/" + kind)) {
            std::string source = readFile(entry.path());
            if (entry.path().extension() == ".txt") {
                std::istringstream in(source);
                std::string line, kept;
                // Drops lines that start with '#', so "# note", "A" becomes "A" alone. A '#'
                // further along a line is kept, and each kept line ends in a newline even if the
                // source's last one did not.
                while (std::getline(in, line))
                    if (line.empty() || line[0] != '#') kept += line + "\n";
                source = kept;
            }
            EXPECT_EQ(
                readFile(work.file(std::string("dump/") + kind + "/" + entry.path().filename().string())),
                source)
                << entry.path();
            numCompared++;
        }
    }
    // Without this, empty source folders would let the loop pass without comparing anything.
    EXPECT_GT(numCompared, 0u);

    fs::create_directories(work.file("again"));
    // Packs the dump into a second archive and dumps that in turn. Each file of the first dump
    // must come back byte for byte under the same relative path.
    support::RunResult packed =
        support::runProgram(work.path(), { support::packPath(), work.file("dump"), work.file("again") });
    ASSERT_EQ(packed.status, 0) << packed.err;
    ASSERT_EQ(support::runVelmora(work.file("again"), { "dump" }).status, 0);
    for (const auto &entry : fs::recursive_directory_iterator(work.file("dump"))) {
        if (!entry.is_regular_file()) continue;
        std::string relative = fs::relative(entry.path(), work.file("dump")).string();
        EXPECT_EQ(readFile(work.file("again/dump/" + relative)), readFile(entry.path())) << relative;
    }
}

// A main of its own is needed to register the environment before the tests run. InitGoogleTest
// comes first, so that it takes its own flags out of argv.
int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    environment = new DemoEnvironment;
    testing::AddGlobalTestEnvironment(environment);
    return RUN_ALL_TESTS();
}
