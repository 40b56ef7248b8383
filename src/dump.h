// dump: exports every picture as an XPM file and every script as a text listing under ./dump/.
#pragma once

struct Reader;

// Called by main in the dump mode, after the archive is loaded. Refuses to run over an
// existing ./dump/ tree.
void dumpAllResources();
// The same, failing instead of ending the program: false, with the failure (a Reader used for
// its message) holding what dumpAllResources ends the program with; what was written stays.
bool dumpTryAllResources(Reader *failure);
// Creates ./dump/ and its four sub-directories; ends the program if any of them exists.
void createDumpDirs();
