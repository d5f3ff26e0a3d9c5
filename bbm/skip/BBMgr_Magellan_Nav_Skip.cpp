#include "bbm/skip/BBMgr_Magellan_Nav_Skip.h"

#include <algorithm>

#include "bbm/BBGeometry.h"
#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Magellan_Nav_Skip, "Magellan Navigation large blocks", 0x96, "BBMgr_Magellan_Nav_Skip")

int BBMgr_Magellan_Nav_Skip::Initialize()
{
    if (m_special_bbmark == nullptr) {
        if (m_dev_word_size != 1) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, BBGeometry::kWidthText);
            return 1;
        }
        BBMarkDescriptor* const d = static_cast<BBMarkDescriptor*>(HostMemGet(kEntries * 2, ALG_HERE));
        if (d == nullptr)
            return 1;
        std::fill(d, d + kEntries - 1, BBMARK_SKIP);
        d[kEntries - 1] = BBMARK_END;
        d[5] = BBMARK_LOBYTE_ANY;
        m_special_bbmark = d;
    }
    return BadBlockMgr::Initialize();
}

int BBMgr_Magellan_Nav_Skip::BlockNumTranslate(u32 blk, u32* dev)
{
    return SkipTranslate(blk, dev, 0, ALG_HERE);
}

BBMgr_Magellan_Nav_Skip::~BBMgr_Magellan_Nav_Skip()
{
    dbgprintf("BBMgr_Magellan_Nav_Skip: dtor\n");
    if (m_special_bbmark != nullptr)
        m_flash_api->MemFree(m_special_bbmark);
}
