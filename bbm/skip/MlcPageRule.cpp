#include "bbm/skip/MlcPageRule.h"

int MlcFixedPageDataGet(BadBlockMgr& m, const MlcPages& pages, u32 blk, u32 page, BadBlockMgr::DATA_MODE_E& mode,
                        u8** buf, ImagePageInfo& info)
{
    const int r = m.BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    mode = BadBlockMgr::DATA_MODE_GANG;
    if (blk == 0 && pages.has(page))
        for (int s = 0; s < kNumSockets; ++s)
            buf[s] = nullptr;
    return r;
}
