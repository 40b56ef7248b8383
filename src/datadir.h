// datadir: the folder the data files are read from, the current folder or one where an
// installed program keeps them.
#pragma once

enum {
    DATA_PATH_SIZE = 4096, // a folder, a slash, a data file's name and the zero byte
    DATA_NAME_MAX = 16     // the longest data file name every path in the folder has room for
};

// Called once by main before the archive is loaded. The data folder is the current folder when
// it holds RESOURCE.MAP, else the first of $VELMORA_DATA, $XDG_DATA_HOME/velmora (default
// ~/.local/share/velmora) and each of $XDG_DATA_DIRS + /velmora (default /usr/local/share and
// /usr/share) that holds a readable RESOURCE.MAP; when none does, the current folder. The folders
// tried are listed in debug mode.
void dataFindFolder();

// The path of a data file (the map, the archive it names, a sound) in the data folder: the name
// itself for the current folder, else a static buffer that the next call overwrites.
const char *dataPath(const char *name);
