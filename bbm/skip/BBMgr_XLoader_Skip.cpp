#include "bbm/skip/BBMgr_XLoader_Skip.h"

#include "bbm/BBSchemeFile.h"

BB_SCHEME(BBMgr_XLoader_Skip, "X-Loader Skip", 0x72, "BBMgr_X-Loader_Skip")
