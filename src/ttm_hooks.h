// ttm, for tests and fuzz targets only.
#pragma once

#include "ttm.h"

// ttmPlay's pass, failing instead of ending the program when a picture or sheet it loads is
// unknown or unusable: false, with the failure holding what
// ttmPlay ends the program with, and the cursor where the failing instruction left it.
// *hasEnded is set as ttmPlay's result on success.
bool ttmTryPlay(TtmCursor *cursor, bool isTimed, bool *hasEnded, Failure *failure);
