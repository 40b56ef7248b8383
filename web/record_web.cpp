// record on the web: the page shows what plays; there is no file to record into.
#include "record.h"
#include "utils.h"

void recordOpen(const char *path, const uint32_t *) {
    fatalError("Could not create %s for recording: recording is not available on a web page", path);
}
int recordIsOpen() {
    return 0;
}
bool recordFrame(const Frame *, uint16_t) {
    return false;
}
void recordClose(uint16_t) {}
uint64_t recordPlayMs() {
    return 0;
}
uint64_t recordHundredths(uint64_t delayMs, uint32_t *carryMs) {
    uint64_t total = delayMs + *carryMs;
    *carryMs = (uint32_t)(total % 10);
    return total / 10;
}
