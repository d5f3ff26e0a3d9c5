#include "bbm/skip/BBMgr_SkipMPF_OMAP.h"

#include <algorithm>

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "include/HostData.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_SkipMPF_OMAP, "Skip with Partition style", 0x78, "BBMgr_Skip_Partition_OMAP_boot")

int BBMgr_SkipMPF_OMAP::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    if (m_qmp.ReadNumberedSettings(*this, {QMPPartitionInfo::kSmpPrefix, kPartitions, true}) != 0 ||
        m_qmp.RefuseDataInReserves(*this, 1) != 0)
        return 1;
    const u32 bootStart = m_qmp.m_part_start[0];
    const u32 bootEnd = m_qmp.m_part_end[0];
    for (u32 b = bootStart; b < bootEnd; ++b)
        m_flash_api->SetBlockFlag(kBlockFlagProgram, b, 1);
    m_flash_api->SetBlockFlag(kBlockFlagProgram, bootEnd, 0);
    m_qmp.FlagTails(*this, 1);
    m_flash_api->BlockFlagsCommit();
    // The copies of the image's first block go to the image blocks the boot area selects: the
    // host walks only the blocks its image covers, so the image must reach the last of them.
    if (bootEnd > bootStart)
        LayoutImageBlocksSet(bootStart, bootEnd - 1);
    if (m_qmp.AllocateMaps(*this) != 0)
        return 1;

    // The image's first block into the host's image buffer, which keeps it for the run; a host
    // that answers with a pointer to its own copy has it copied from there.
    m_flash_api->ImageBufPtrGet(&m_img_buf);
    const u64 blockBytes = static_cast<u64>(m_page_sz_bytes) * m_pages_per_blk;
    const u32 got =
        blockBytes <= 0xFFFFFFFFu ? ImageBufCopy(m_flash_api, 0, m_img_buf, static_cast<u32>(blockBytes)) : 0;
    if (m_img_buf == nullptr || got < blockBytes) {
        const std::string text = AlgFormat("The image's first block is not available: %u of %llu bytes", got,
                                           static_cast<unsigned long long>(blockBytes));
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, text.c_str());
        return 1;
    }
    // A boot area of one block is its reserve alone and holds no copy: the image's first block
    // would be programmed nowhere.
    if (bootEnd == bootStart && std::any_of(m_img_buf, m_img_buf + blockBytes, [](u8 b) { return b != 0xFF; })) {
        ALG_RAISE(m_flash_api, ALG_ERR_IMAGE_SIZE,
                  "Image block 0 holds data but the boot area (SMP Partition 1) of one block holds no copy of it");
        return 1;
    }
    return 0;
}

int BBMgr_SkipMPF_OMAP::BlockNumTranslate(u32 blk, u32* dev)
{
    m_qmp.Translate(blk, dev, m_dev_blocks);
    return 0;
}

u32 BBMgr_SkipMPF_OMAP::NumBlocksProgGet()
{
    return m_dev_blocks;
}

int BBMgr_SkipMPF_OMAP::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    if (blk > m_qmp.m_part_end[0] || page >= m_pages_per_blk)
        return BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    mode = DATA_MODE_PER_DUT;
    u8* const data = m_img_buf + static_cast<size_t>(page) * m_page_sz_bytes;
    for (int s = 0; s < kNumSockets; ++s)
        buf[s] = data;
    return 0;
}

int BBMgr_SkipMPF_OMAP::BadBlocksReadNotify()
{
    const int result = BadBlockMgr::BadBlocksReadNotify();
    if (result != 0)
        return result;
    return MapBlocks();
}

int BBMgr_SkipMPF_OMAP::MapBlocks()
{
    return m_qmp.MapBlocks(*this, QMPPartitionInfo::BUDGET_DUT);
}

BBMgr_SkipMPF_OMAP::~BBMgr_SkipMPF_OMAP()
{
    dbgprintf("BBMgr_SkipMPF_OMAP: dtor\n");
    m_qmp.Release(m_flash_api);
}
