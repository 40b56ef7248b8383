// record: what a mode plays, written as an animated GIF instead of shown, and the words that
// pin the seed and the clock so that any run can be replayed.
#pragma once

#include <cstdint>
#include <ctime>

#include "frame.h"

enum {
    RECORD_NUM_COLORS = 16,   // the archive's palette, the first colours of every file
    RECORD_MAX_DELAY = 65535, // hundredths of a second: the GIF's 16-bit delay field
    RECORD_DATE_LENGTH = 16,  // "YYYY-MM-DD-HH:MM"
    RECORD_MIN_YEAR = 1,      // the years of that form: always four digits
    RECORD_MAX_YEAR = 9999,
};

// Set from the command line before the mode starts, never changed afterwards.
extern const char *recordPath; // `record FILE`: nullptr when nothing is recorded
extern int recordSeconds;      // `seconds N`: the recording ends after N seconds of play; 0 none
extern int recordHasSeed;      // `seed N` was given
extern uint32_t recordSeed;
extern int recordHasDate; // `date YYYY-MM-DD-HH:MM` was given
extern time_t recordDate;

// Called by main right after the command line is read, with the word given after each of
// record, seconds, seed and date (nullptr when not given): sets the globals above and pins
// the clock (utilsSetTime). A value the word does not take ends the program naming it.
void recordSetOptions(const char *path, const char *seconds, const char *seed, const char *date);

// The values of the option words; each returns false for a value it does not take.
// seconds: decimal digits only, 1 to 2147483647.
bool recordParseSeconds(const char *word, int *seconds);
// seed: decimal digits only, 0 to 4294967295.
bool recordParseSeed(const char *word, uint32_t *seed);
// date: "YYYY-MM-DD-HH:MM" of a year from 0001 to 9999, naming a minute that exists in local
// time (not 31 April, not a minute skipped when the clocks go forward). Never gives 0, which
// tells utilsSetTime to go back to the system clock: the epoch's own minute is taken one second
// later.
bool recordParseDate(const char *word, time_t *date);
// The local time t as "YYYY-MM-DD-HH:MM" (the form `date` takes, the year in four digits) in a
// buffer of at least RECORD_DATE_LENGTH + 1 bytes; "" for a year that form cannot hold.
void recordFormatDate(time_t t, char *text);

// The seed srand gets: the pinned one, else the clock's seconds when first asked. Every call
// returns the same value, so the seed printed at start is the one used.
uint32_t recordSeedValue();

// Called once before anything plays, with the 16 display colours as pixel values
// (0x00RRGGBB). Only a regular file, or a new one, is written: the GIF goes into new temporary
// files beside it, one of which replaces the path once complete (recordClose); they are removed
// should the program end before (a fatal error). A path that cannot be written, or names a
// folder, a FIFO or a device, ends the program naming it. From here to recordClose, SIGTERM,
// SIGINT and SIGHUP end the recording at the next frame. One recording at a time.
void recordOpen(const char *path, const uint32_t palette[RECORD_NUM_COLORS]);
// 1 between recordOpen and recordClose.
int recordIsOpen();
// Called for every frame composed, in place of waiting and presenting it: the picture on screen
// stays ticks ticks of 20 ms more, then the frame (its pixels' bits 24 to 31 ignored) replaces
// it. Only the frame's changed rectangles are read (all of it the first time): the frames
// handed down must be all of them, each changed only where it says. The pixels are borrowed
// for the call only. The clip starts with the first frame; a picture shown for no time is never
// seen. Every colour is recorded as it is, up to 255 in a clip (beyond, the nearest one).
// Returns true once the play time has reached recordSeconds (the last wait is cut to end there),
// or when a signal ended the recording: the frame is then not recorded, and the caller closes
// the recording and ends the mode. Does nothing when not open.
bool recordFrame(const Frame *frame, uint16_t ticks);
// Writes the last picture, which stays ticks more (the wait that the mode's last frame asked
// for), and the end of the file; writes the file again with the colours that most pictures use
// first, and puts it in place. Called when the mode ends (with that
// wait) or the time is up (with 0); does nothing when not open.
void recordClose(uint16_t ticks);
// The total play time recorded so far, in milliseconds.
uint64_t recordPlayMs();

// GIF delays are hundredths of a second: the delay of a frame of delayMs, with *carryMs (under
// 10) the time already played but not yet written, so that the delays written add up to the
// time played, within 10 ms.
uint64_t recordHundredths(uint64_t delayMs, uint32_t *carryMs);
