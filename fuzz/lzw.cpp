// Fuzz target: the LZW decoder alone, against its model (decoder.h gives the input layout).
#include "decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzzDecoder(COMPRESSION_LZW, data, size);
}
