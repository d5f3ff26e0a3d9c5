#include "bbm/skip/ZoneSkip.h"

#include <string>

#include "bbm/skip/BBMgr_1000_Logical_Block_Skip.h"
#include "bbm/skip/BBMgr_2_1000_LogBlock_Skip.h"
#include "include/AlgError.h"

template <class Scheme>
int ZoneSkip::Initialize(Scheme& m)
{
    if (m.m_zone_cnt == 0) {
        ALG_RAISE(m.m_flash_api, ALG_ERR_SETTING, "Device does not contain the correct number of blocks for this method");
        return 1;
    }
    return m.BadBlockMgr::Initialize();
}

template <class Scheme>
int ZoneSkip::BadBlocksReadNotify(Scheme& m, u32 budget)
{
    int result = m.BadBlockMgr::BadBlocksReadNotify();
    if (result != 0)
        return result;
    for (int s = 0; s < kNumSockets; ++s) {
        const BadBlockMgr::BadBlkTable* const list = m.m_bad_blk_table[s];
        const u32 listed = list != nullptr ? m.ListedCount(s) : 0;
        for (u32 z = 0; z < m.m_zone_cnt; ++z) {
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

template int ZoneSkip::Initialize(BBMgr_1000_Logical_Block_Skip&);
template int ZoneSkip::Initialize(BBMgr_2_1000_LogBlock_Skip&);
template int ZoneSkip::BadBlocksReadNotify(BBMgr_1000_Logical_Block_Skip&, u32);
template int ZoneSkip::BadBlocksReadNotify(BBMgr_2_1000_LogBlock_Skip&, u32);
