// velmora: the entry point, the command line and the choice of mode.
#pragma once

// Parses the command line into the mode and option flags; may end the process through
// usage or version. Called once by main.
void parseArgs(int argc, char **argv);
// Print the usage text or the version banner on standard output, then exit with status 1.
[[noreturn]] void usage();
[[noreturn]] void version();
