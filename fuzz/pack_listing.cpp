// Fuzz target: velmora-pack's readers of script listings. An input is the text of one listing,
// read both as an ADS and as a TTM listing. Each reader either fails with one of its own
// messages, naming its file and a line of the text that is not blank, or returns lists whose
// texts fit their fields and bytecode of whole instructions, which listed again in the dump's
// layout reads back as the same script.
#include <string>

#include "fuzz.h"
#include "pack.h"
#include "pack_oracles.h"

namespace {

const char adsFile[] = "src/ADS/A.ADS.txt";
const char ttmFile[] = "src/TTM/T.TTM.txt";

// The messages of both readers, then those of one.
const oracle::Message adsMessages[] = {
    { "a list entry is written 'id : text'", false },
    { "more than 65535 entries in one list", false },
    { "list text longer than 39 characters", false },
    { "a zero byte in a list text", false },
    { "'%s' is not a 16-bit number", false },
    { "%s takes %u argument%s, %u given", false },
    { "unknown opcode %s", false },
    { "no '======== ADS script ========' heading", true },
    { "text before the first heading ('======== Resources list ========', '======== Tags list ========' or "
      "'======== ADS script ========')",
      false },
    { "slot %u for %s: the player has slots 0 to 9", false },
    { "tag %s is the word of an opcode", false },
};
const oracle::Message ttmMessages[] = {
    { "a list entry is written 'id : text'", false },
    { "more than 65535 entries in one list", false },
    { "list text longer than 39 characters", false },
    { "a zero byte in a list text", false },
    { "'%s' is not a 16-bit number", false },
    { "%s takes %u argument%s, %u given", false },
    { "unknown opcode %s", false },
    { "no '======== TTM script ========' heading", true },
    { "text before the first heading ('======== Tags list ========' or '======== TTM script ========')",
      false },
    { "string '%s' longer than 19 characters", false },
    { "a zero byte in a string", false },
    { "OPCODE needs its word", false },
};

// A listing that reads is checked, listed again, and must read back as the same script.
template <size_t N>
void checkRoundTrip(const char *kind, const char *file, const std::string &text,
                    const oracle::Message (&messages)[N],
                    pack::Script (*parse)(const std::string &, const std::string &),
                    void (*check)(const pack::Script &), std::string (*list)(const pack::Script &)) {
    pack::Script script;
    if (!oracle::readOrFail(file, text, messages, [&] { script = parse(text, file); })) return;
    check(script);
    std::string again = list(script);
    pack::Script back;
    try {
        back = parse(again, file);
    } catch (const pack::SourceError &e) {
        fuzzFail("the %s script listed again does not read: %s", kind, e.what());
    }
    FUZZ_CHECK(oracle::sameScript(script, back), "the %s script listed again reads as another", kind);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text((const char *)data, size);
    checkRoundTrip("ADS", adsFile, text, adsMessages, pack::parseAdsListing, oracle::checkAdsScript,
                   oracle::listAds);
    checkRoundTrip("TTM", ttmFile, text, ttmMessages, pack::parseTtmListing, oracle::checkTtmScript,
                   oracle::listTtm);
    return 0;
}
