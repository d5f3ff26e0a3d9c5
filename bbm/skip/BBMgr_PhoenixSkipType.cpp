#include "bbm/skip/BBMgr_PhoenixSkipType.h"

#include <algorithm>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/skip/SocketBlockMaps.h"
#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_PhoenixSkipType, "Mixed style Multiple Partition", 0xCB, "BBMgr_PhoenixSkipType")

namespace {

const char kLengthKey[] = "Phoenix FileSystem Partition Length";

// The boot partition's blocks: device blocks 0 to 7, of which 4 hold image blocks.
constexpr u32 kBootBlocks = 8;
constexpr u32 kBootImageBlocks = 4;

}  // namespace

BBMgr_PhoenixSkipType::BBMgr_PhoenixSkipType(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : BBMgr_Skip(p, bbmark_offset)
{
    dbgprintf("BBMgr_PhoenixSkipType: construct\n");
}

BBMgr_PhoenixSkipType::~BBMgr_PhoenixSkipType()
{
    dbgprintf("BBMgr_PhoenixSkipType: dtor\n");
    SocketBlockMaps::Release(m_flash_api, m_logic_map);
}

int BBMgr_PhoenixSkipType::Initialize()
{
    dbgprintf("*******StdNand was built at %s*******************\n", __TIME__);
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    const u32 D = m_dev_blocks;
    m_part_first[0] = 0;
    m_part_first[1] = kBootBlocks;
    m_part_last[0] = kBootBlocks - 1;
    m_part_last[1] = D - 1;
    m_part_img_len[0] = kBootImageBlocks;
    m_part_img_len[1] = D - m_blk_bad_max - kBootBlocks;
    m_part_bad_max[0] = kBootBlocks - kBootImageBlocks;
    m_part_bad_max[1] = m_blk_bad_max;

    u32 length = m_part_img_len[1];
    const bool lengthGiven = m_flash_api->SFValueGet(kLengthKey, &length);
    // The file-system partition's image blocks must fit behind the boot partition.
    const u32 room = D > kBootBlocks ? D - kBootBlocks : 0;
    // Without a length the maximum of bad blocks sets it: more than that room leaves none.
    if (!lengthGiven && m_blk_bad_max > room) {
        const std::string text =
            AlgFormat("BB: max allowed: %u bad blocks leave no file-system partition in the %u device blocks "
                      "behind the boot partition (no \"%s\" given)",
                      m_blk_bad_max, room, kLengthKey);
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
        return 1;
    }
    if (length > room) {
        const std::string text =
            AlgFormat("%s: %u blocks exceed the %u device blocks behind the boot partition", kLengthKey, length, room);
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
        return 1;
    }
    m_part_img_len[1] = length;
    // The partition's reserve; it cannot hold more bad blocks than that, nor than the lists do.
    const u32 reserve = m_part_last[1] - m_part_first[1] - length + 1;
    m_part_bad_max[1] = std::min(reserve, m_blk_bad_max);

    const u32 imageEnd = kBootImageBlocks + length;
    for (u32 b = 0; b < imageEnd; ++b)
        m_flash_api->SetBlockFlag(kBlockFlagProgram, b, 1);
    for (u32 b = imageEnd; b < D; ++b)
        m_flash_api->SetBlockFlag(kBlockFlagProgram, b, 0);
    m_flash_api->BlockFlagsCommit();

    if (SocketBlockMaps::Allocate(m_flash_api, m_logic_map, D) != 0)
        return 1;
    if (m_dev_word_size == 2)
        m_flash_api->EvtLogWrite("Warning: Mixed style for 16bit device has not been implemented yet. Only support "
                                 "remapping function under 16bit mode.\n");
    return 0;
}

int BBMgr_PhoenixSkipType::BlockNumTranslate(u32 blk, u32* dev)
{
    SocketBlockMaps::Translate(m_logic_map, m_dev_blocks, blk, dev);
    return 0;
}

u32 BBMgr_PhoenixSkipType::NumBlocksProgGet()
{
    return std::min(m_dev_blocks, m_img_blocks);
}

int BBMgr_PhoenixSkipType::BadBlocksReadNotify()
{
    int result = BadBlockMgr::BadBlocksReadNotify();
    if (result != 0)
        return result;
    for (int s = 0; s < kNumSockets; ++s) {
        u32* const map = m_logic_map[s];
        if (map == nullptr)
            continue;
        const int shown = static_cast<int>(SocketNumChange(static_cast<u32>(s) + 1));
        const BadBlkTable* const list = m_bad_blk_table[s];
        const u32 listed = list != nullptr ? ListedCount(s) : 0;
        std::fill(map, map + m_dev_blocks, SocketBlockMaps::kNoBlock);
        u32 imageFirst = 0;
        for (u32 j = 0; j < kPartitions; ++j) {
            const u32 first = m_part_first[j];
            const u32 last = m_part_last[j];
            u32 count = 0;
            for (u32 i = 0; i < listed; ++i)
                count += list[i].blk_num >= first && list[i].blk_num <= last ? 1 : 0;
            m_part_bad_found[s][j] = count;
            if (count > m_part_bad_max[j]) {
                const std::string msg =
                    AlgFormat("Not enough blocks in partition %d on skt %d \n", static_cast<int>(j), shown);
                if (RejectSocket(s, msg.c_str()) != 0)
                    result = 1;
            }
            if (last >= m_dev_blocks) {
                ExcErrorMsg(ALG_ERR_ASSERT, ALG_HERE, "assert failed: endPart < m_dev_blocks");
                return 1;
            }
            // Image blocks from the partition's first one on, up to the partition's last device
            // block, go to the good blocks from its first device block (the file-system pass
            // overwrites what the boot pass put behind the boot partition's image blocks).
            SocketBlockMaps::GoodBlockWalk walk(list, listed, first);
            for (u32 l = imageFirst; l <= last; ++l)
                map[l] = walk.Next();
            imageFirst += m_part_img_len[j];
        }
    }
    return result;
}
