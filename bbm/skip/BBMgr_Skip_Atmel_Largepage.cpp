// "Skip with Atmel BBM Largepage": "Skip Bad Blocks" itself under its own number and name.
#include "bbm/BBMgr_Skip.h"
#include "bbm/BBSchemeFile.h"

BB_SCHEME_ENTRY(BBMgr_Skip_Atmel_Largepage, "Skip with Atmel BBM Largepage", 0xB5, "BBMgr_Skip_Atmel_Largepage",
                BBMgr_Skip::Construct)
