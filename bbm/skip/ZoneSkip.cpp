#include "bbm/skip/ZoneSkip.h"

#include <string>

#include "include/AlgError.h"

int ZoneSkip::Initialize(BadBlockMgr::KitAccess m, u32 zones)
{
    if (zones == 0) {
        ALG_RAISE(m.Api(), ALG_ERR_SETTING, "Device does not contain the correct number of blocks for this method");
        return 1;
    }
    return m.BaseInitialize();
}

int ZoneSkip::BadBlocksReadNotify(BadBlockMgr::KitAccess m, u32 zones, u32 budget)
{
    int result = m.BaseBadBlocksReadNotify();
    if (result != 0)
        return result;
    for (int s = 0; s < kNumSockets; ++s) {
        const BadBlockMgr::BadBlkTable* const list = m.List(s);
        const u32 listed = list != nullptr ? m.ListedCount(s) : 0;
        for (u32 z = 0; z < zones; ++z) {
            const u64 first = static_cast<u64>(z) * kZoneBlocks;
            u32 count = 0;
            for (u32 i = 0; i < listed; ++i)
                count += list[i].blk_num >= first && list[i].blk_num < first + kZoneBlocks ? 1 : 0;
            if (count > budget) {
                const std::string msg =
                    AlgFormat("Too many bad blocks in DUT%d (Zone %d: %d blks)", s + 1, static_cast<int>(z),
                              static_cast<int>(count));
                if (m.RejectSocket(s, msg.c_str()) != 0)
                    result = 1;
                break;
            }
        }
    }
    return result;
}
