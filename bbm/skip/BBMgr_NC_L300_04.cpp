#include "bbm/skip/BBMgr_NC_L300_04.h"

#include "bbm/BBSchemeFile.h"

BB_SCHEME(BBMgr_NC_L300_04, "NComputing L300 0.4", 0xB6, "BBMgr_NC_L300_04")
