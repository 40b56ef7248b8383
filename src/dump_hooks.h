// dump, for fuzz targets only.
#pragma once

struct Failure;

// dumpAllResources, failing instead of ending the program: false, with the failure holding what
// dumpAllResources ends the program with; what was written stays.
bool dumpTryAllResources(Failure *failure);
