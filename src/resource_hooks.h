// resource, for tests and fuzz targets only.
#pragma once

// The name the map gives the archive.
const char *resArchiveName();
// Frees every record, the map and its names, and empties the tables, so that another archive
// can be loaded: for the fuzzer and the tests (the program never unloads).
void resReleaseResources();
