// velmora-pack: what the scripts of a folder name, checked against the folder.
#include <string>

#include "adscode.h"
#include "pack.h"
#include "scenes.h"
#include "ttm.h"

namespace pack {

namespace {

// The listing line of the n-th instruction; 0 when the lines do not match the code.
int lineOf(const Script &script, size_t n) {
    // Both checkers count n over all instructions, tags included, because codeLines is indexed the
    // same way. The 0 stands for an unknown line and keeps a short codeLines from being read past
    // its end.
    return n < script.codeLines.size() ? script.codeLines[n] : 0;
}

std::string warning(const std::string &file, int line, const std::string &what) {
    return sourcePlace(file, line) + ": warning: " + what;
}

// The set hands over its names sorted and without repeats, so the same sheets always give the same
// message. The comma goes before every name but the first, and an empty set gives an empty string.
std::string joined(const std::set<std::string> &names) {
    std::string out;
    for (const std::string &n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

} // namespace

// Walks the code from offset 0, with ttmNextInstruction moving the offset on until it returns
// false. Plain and local tags go into one set, so a tag number counts as present whichever kind
// declared it, and a repeated number is kept once.
std::set<uint16_t> ttmTagsOf(const Script &script) {
    std::set<uint16_t> tags;
    uint32_t offset = 0;
    TtmInstruction ins;
    while (ttmNextInstruction(script.code.data(), (uint32_t)script.code.size(), &offset, &ins))
        if (ins.word == TTM_TAG || ins.word == TTM_LOCAL_TAG) tags.insert(ins.args[0]);
    return tags;
}

// Follows the listing from top to bottom and tracks which sheets each bank may hold, since a scene
// can begin at any tag and the real order of play is unknown here. A missing picture or sheet
// throws and ends the check at once; everything else is collected as warnings in listing order.
std::vector<std::string> checkTtm(const Script &script, const std::string &file, const FolderNames &names) {
    std::vector<std::string> warnings;
    // Gathered before the main pass, so that a jump to a tag further down is not reported as
    // missing.
    std::set<uint16_t> tags = ttmTagsOf(script);
    uint32_t offset = 0;
    TtmInstruction ins;

    // The banks LOAD_IMAGE may fill: a scene starts with bank 0 selected, at any tag, and the
    // code before a tag may run on into it with another bank selected.
    std::set<int> selected = { 0 };
    // The sheet of a bank loaded since the last tag, for certain; every sheet loaded into it
    // higher up in the listing.
    std::string certain[TTM_NUM_BANKS];
    // Never cleared at a tag, unlike certain: a scene may draw from a bank that code under an
    // earlier tag filled.
    std::set<std::string> possible[TTM_NUM_BANKS];
    offset = 0;
    for (size_t n = 0; ttmNextInstruction(script.code.data(), (uint32_t)script.code.size(), &offset, &ins);
         n++) {
        int line = lineOf(script, n);
        const uint16_t *a = ins.args;
        switch (ins.word) {
        case TTM_TAG:
        case TTM_LOCAL_TAG:
            // Adds bank 0 and keeps the banks selected so far. After SET_BMP_SLOT 3 and a tag the
            // set is {0, 3}: a scene starting at the tag has bank 0, while code running on into it
            // still has bank 3.
            selected.insert(0);
            for (std::string &c : certain) c.clear();
            break;
        // Replaces the whole set, so the selection is certain again until the next tag. An
        // argument of 258 selects bank 2.
        case TTM_SET_BMP_SLOT: selected = { a[0] & 0xFF }; break; // the player keeps the low byte
        case TTM_LOAD_SCREEN:
            if (names.screens.count(ins.text) == 0)
                throw SourceError(file, line,
                                  std::string("the folder has no picture ") + ins.text + " (SCR/" + ins.text +
                                      ".xpm or .png): the player would end here");
            break;
        case TTM_LOAD_IMAGE: {
            if (names.sheets.count(ins.text) == 0)
                throw SourceError(file, line,
                                  std::string("the folder has no sheet ") + ins.text + " (BMP/" + ins.text +
                                      ".000.xpm or .png): the player would end here");
            // With one bank selected the load surely goes there; with more, it reaches just one of
            // them, and which one depends on where the scene started.
            bool isCertain = selected.size() == 1;
            for (int bank : selected) {
                if (bank >= TTM_NUM_BANKS) {
                    // Warns only about a certain selection, because with several candidates the
                    // load may go to a valid bank. The skip below is needed either way, as this
                    // number would index past the arrays.
                    if (isCertain)
                        warnings.push_back(warning(file, line,
                                                   "bank " + std::to_string(bank) + " does not exist (0 to " +
                                                       std::to_string(TTM_NUM_BANKS - 1) +
                                                       "): the player loads nothing here"));
                    continue;
                }
                // An uncertain load also erases what was known of the bank, since it may or may
                // not have replaced the earlier sheet. The empty string sends later draws to the
                // possible sheets instead.
                certain[bank] = isCertain ? ins.text : "";
                possible[bank].insert(ins.text);
            }
            break;
        }
        case TTM_DRAW_SPRITE:
        case TTM_DRAW_SPRITE_FLIP: {
            uint16_t spriteNo = a[2], bank = a[3];
            std::string sprite = "sprite " + std::to_string(spriteNo) + " of bank " + std::to_string(bank);
            if (bank >= TTM_NUM_BANKS) {
                warnings.push_back(warning(file, line,
                                           sprite + ": there are banks 0 to " +
                                               std::to_string(TTM_NUM_BANKS - 1) + " only"));
            } else if (!certain[bank].empty()) {
                // The lookup with at() finds its entry, because a sheet gets into certain or
                // possible only after the LOAD_IMAGE case has found it in names.sheets. Sprites
                // count from 0, so a sheet of 12 images holds 0 to 11.
                size_t numImages = names.sheets.at(certain[bank]);
                if (spriteNo >= numImages)
                    warnings.push_back(warning(file, line,
                                               sprite + ": " + certain[bank] + " holds " +
                                                   std::to_string(numImages) + " image" +
                                                   (numImages == 1 ? "" : "s")));
            } else if (possible[bank].empty()) {
                warnings.push_back(warning(file, line,
                                           sprite + ": no sheet is loaded into bank " + std::to_string(bank) +
                                               " above this line (SET_BMP_SLOT " + std::to_string(bank) +
                                               ", then LOAD_IMAGE NAME.BMP)"));
            } else {
                // One candidate sheet that is large enough silences the warning, as the draw may
                // be right in some order of play. With possible sheets of 4 and 10 images, sprite
                // 7 passes and sprite 10 is reported.
                bool isHeld = false;
                for (const std::string &sheet : possible[bank]) isHeld |= spriteNo < names.sheets.at(sheet);
                if (!isHeld)
                    warnings.push_back(warning(file, line,
                                               sprite + ": no sheet loaded into it holds it (" +
                                                   joined(possible[bank]) + ")"));
            }
            break;
        }
        case TTM_GOTO_TAG:
            if (tags.count(a[0]) == 0)
                warnings.push_back(warning(file, line, "the script has no tag " + std::to_string(a[0])));
            break;
        // Arguments 2 and 3 are the width and height. The parity test is reached only when they
        // are equal, so 10 x 12 gives the ellipse warning and 7 x 7 the odd diameter one, never
        // both.
        case TTM_DRAW_CIRCLE:
            if (a[2] != a[3])
                warnings.push_back(warning(file, line,
                                           "an ellipse of " + std::to_string(a[2]) + " x " +
                                               std::to_string(a[3]) +
                                               ": the player draws circles only (width and height alike)"));
            else if (a[2] % 2 != 0)
                warnings.push_back(warning(file, line,
                                           "a circle of odd diameter " + std::to_string(a[2]) +
                                               ": the player draws even diameters only"));
            break;
        default: break;
        }
    }
    return warnings;
}

// Works in three steps that build on each other: the resource list fills the slots, a first pass
// gathers the tags, and a second pass checks each instruction against both. A script missing from
// the folder throws; wrong tags and slots only warn.
std::vector<std::string> checkAds(const Script &script, const std::string &file, const FolderNames &names) {
    std::vector<std::string> warnings;
    // Every script of the list is loaded when any tag of the scene plays; a slot named twice
    // keeps the last.
    std::map<uint16_t, std::string> slots;
    for (size_t i = 0; i < script.resources.size(); i++) {
        const writer::Ref &r = script.resources[i];
        if (names.ttmTags.count(r.text) == 0)
            throw SourceError(file, i < script.resourceLines.size() ? script.resourceLines[i] : 0,
                              "the folder has no script " + r.text + " (TTM/" + r.text +
                                  ".txt): the player would end when this scene plays");
        slots[r.id] = r.text;
    }
    std::set<uint16_t> tags;
    uint32_t offset = 0;
    AdsInstruction ins;
    // An entry without an op is a tag, and its word is the tag number itself.
    while (adsNextInstruction(script.code.data(), (uint32_t)script.code.size(), &offset, &ins))
        if (ins.op == nullptr) tags.insert(ins.word);

    offset = 0;
    // The step n++ sits in the loop header so that tags and other skipped instructions still
    // count, which keeps n in step with codeLines.
    for (size_t n = 0; adsNextInstruction(script.code.data(), (uint32_t)script.code.size(), &offset, &ins);
         n++) {
        int line = lineOf(script, n);
        const uint16_t *a = ins.args;
        if (ins.op == nullptr) continue;
        if (ins.word == ADS_GOSUB_TAG && tags.count(a[0]) == 0)
            warnings.push_back(warning(file, line, "the script has no tag " + std::to_string(a[0])));
        if (ins.word != ADS_ADD_SCENE && ins.word != ADS_ADD_SCENE_LOCAL) continue;
        // ADD_SCENE_LOCAL has one more argument in front, so its slot and tag sit one place
        // further along than those of ADD_SCENE.
        uint16_t slot = ins.word == ADS_ADD_SCENE ? a[0] : a[1];
        uint16_t tag = ins.word == ADS_ADD_SCENE ? a[1] : a[2];
        std::string scene = "scene (" + std::to_string(slot) + "," + std::to_string(tag) + ")";
        // A scene of slot 0 starts at the top of its script, whatever its tag.
        if (slot == 0) continue;
        // The range is tested first, so that a slot the player lacks is reported as such and not
        // as one the resource list leaves empty.
        if (slot >= SCENE_MAX_SLOTS) {
            warnings.push_back(warning(file, line,
                                       scene + ": the player has slots 0 to " +
                                           std::to_string(SCENE_MAX_SLOTS - 1) + " only"));
        } else if (slots.count(slot) == 0) {
            warnings.push_back(warning(
                file, line, scene + ": the resources list puts no script into slot " + std::to_string(slot)));
        } else if (names.ttmTags.at(slots[slot]).count(tag) == 0) {
            warnings.push_back(
                warning(file, line, scene + ": " + slots[slot] + " has no tag " + std::to_string(tag)));
        }
    }
    return warnings;
}

} // namespace pack
