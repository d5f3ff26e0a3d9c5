#include "bbm/skip/BBMgr_Qualcomm.h"

#include "bbm/BBSchemeFile.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Qualcomm, "Qualcomm MSM6100 style", 0x06, "BBMgr_Qualcomm")

void BBMgr_Qualcomm::NewImageDataNotify() {}

BBMgr_Qualcomm::~BBMgr_Qualcomm()
{
    dbgprintf("BBMgr_Qualcomm: dtor\n");
}
