// dump: exports every picture as an XPM file and every script as a text listing under ./dump/.
#pragma once

// Called by main in the dump mode, after the archive is loaded. Refuses to run over an
// existing ./dump/ tree.
void dumpAllResources();
// Creates ./dump/ and its four sub-directories; ends the program if any of them exists.
void createDumpDirs();
