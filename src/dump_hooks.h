// dump, for fuzz targets only.
#pragma once

struct Reader;

// dumpAllResources, failing instead of ending the program: false, with the failure (a Reader used for
// its message) holding what dumpAllResources ends the program with; what was written stays.
bool dumpTryAllResources(Reader *failure);
