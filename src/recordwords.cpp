// recordwords: the words that record a run and pin its seed and clock, apart from the GIF
// writer so that a build without giflib still takes them.
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "record.h"
#include "utils.h"

// Turns the option words into the globals that the recorder reads. recordSetOptions passes each
// word that was given to its parser, which writes a result only when it accepts the word; a
// refused word ends the program. The recordHas flags tell a value that was given from the default,
// as a seed of 0 is valid. recordSetOptions has to run before recordSeedValue, whose first call
// fixes the seed for the whole run.
const char *recordPath = nullptr;
int recordSeconds = 0;
int recordHasSeed = 0;
uint32_t recordSeed = 0;
int recordHasDate = 0;
time_t recordDate = 0;

// {===== option words

// Decimal digits only, at most max; no sign, blank or empty word.
static bool recordParseNumber(const char *word, uint64_t max, uint64_t *value) {
    if (word[0] == '\0') return false;
    uint64_t n = 0;
    for (const char *c = word; *c != '\0'; c++) {
        if (*c < '0' || *c > '9') return false;
        // Testing after each digit keeps n within 64 bits: it is at most max before the step, and
        // the callers' max fits in 32 bits. For 4294967296 the last digit takes n one past
        // UINT32_MAX and the word is refused.
        n = n * 10 + (uint64_t)(*c - '0');
        if (n > max) return false;
    }
    *value = n;
    return true;
}

bool recordParseSeconds(const char *word, int *seconds) {
    uint64_t n = 0;
    // 0 is refused because recordSeconds uses it for "no limit".
    if (!recordParseNumber(word, INT_MAX, &n) || n == 0) return false;
    *seconds = (int)n;
    return true;
}

bool recordParseSeed(const char *word, uint32_t *seed) {
    uint64_t n = 0;
    if (!recordParseNumber(word, UINT32_MAX, &n)) return false;
    *seed = (uint32_t)n;
    return true;
}

bool recordParseDate(const char *word, time_t *date) {
    static const char form[] = "dddd-dd-dd-dd:dd";
    static_assert(sizeof(form) == RECORD_DATE_LENGTH + 1);
    if (strlen(word) != RECORD_DATE_LENGTH) return false;
    for (int i = 0; i < RECORD_DATE_LENGTH; i++) {
        bool isDigit = word[i] >= '0' && word[i] <= '9';
        if (form[i] == 'd' ? !isDigit : word[i] != form[i]) return false;
    }
    auto field = [word](int at, int length) {
        int n = 0;
        for (int i = at; i < at + length; i++) n = n * 10 + (word[i] - '0');
        return n;
    };
    if (field(0, 4) < RECORD_MIN_YEAR) return false;
    struct tm local;
    memset(&local, 0, sizeof(local));
    local.tm_year = field(0, 4) - 1900;
    local.tm_mon = field(5, 2) - 1;
    local.tm_mday = field(8, 2);
    local.tm_hour = field(11, 2);
    local.tm_min = field(14, 2);
    local.tm_isdst = -1; // the time zone's rules say whether summer time applies
    struct tm asked = local;
    time_t t = mktime(&local);
    if (t == (time_t)-1) return false;
    // mktime moves a day or minute that does not exist to one that does: refuse those.
    if (local.tm_year != asked.tm_year || local.tm_mon != asked.tm_mon || local.tm_mday != asked.tm_mday ||
        local.tm_hour != asked.tm_hour || local.tm_min != asked.tm_min)
        return false;
    *date = t == 0 ? 1 : t;
    return true;
}

void recordFormatDate(time_t t, char *text) {
    struct tm local;
    text[0] = '\0';
    if (localtime_r(&t, &local) == nullptr) return;
    // Four digits whatever the year, as recordParseDate takes it.
    int year = local.tm_year + 1900;
    if (year < RECORD_MIN_YEAR || year > RECORD_MAX_YEAR) return;
    char whole[64]; // room for any int, so that nothing is ever cut
    snprintf(whole, sizeof(whole), "%04d-%02d-%02d-%02d:%02d", year, local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min);
    if (strlen(whole) == RECORD_DATE_LENGTH) memcpy(text, whole, RECORD_DATE_LENGTH + 1);
}

void recordSetOptions(const char *path, const char *seconds, const char *seed, const char *date) {
    if (path != nullptr && path[0] == '\0') fatalError("record takes the name of a file to write, not \"\"");
    // Only the pointer is kept, so the caller's string must outlive the recording.
    recordPath = path;
    if (seconds != nullptr && !recordParseSeconds(seconds, &recordSeconds))
        fatalError("seconds takes a whole number of seconds above 0, not \"%s\"", seconds);
    if (seed != nullptr && !recordParseSeed(seed, &recordSeed))
        fatalError("seed takes a whole number from 0 to 4294967295, not \"%s\"", seed);
    recordHasSeed = seed != nullptr;
    if (date != nullptr && !recordParseDate(date, &recordDate))
        fatalError("date takes a local time as YYYY-MM-DD-HH:MM, not \"%s\"", date);
    recordHasDate = date != nullptr;
    if (recordHasDate) utilsSetTime(recordDate);
}

uint32_t recordSeedValue() {
    static bool hasChosen = false;
    static uint32_t chosen = 0;
    // Without a seed word this is the system time cut to 32 bits, even when a date was given;
    // replaying a run needs both words.
    if (!hasChosen) chosen = recordHasSeed ? recordSeed : (uint32_t)time(nullptr);
    hasChosen = true;
    return chosen;
}

// }=====
