/*
 * Maps partitions laid out in an address window onto flash blocks whose addresses differ by an
 * XOR. Initialize fixes the window's base, checks the partitions and allocates the lists;
 * BadBlocksReadNotify converts each socket's bad blocks to window blocks and has MapBlocks build
 * maps that hold device blocks.
 */
#include "bbm/skip/BBMgr_BH200_Broadcom.h"

#include <algorithm>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_BH200_Broadcom, "BroadCom XOR Remapping", 0x56, "BBMgr_BH200_Broadcom")

namespace {

// The "QMP" keys, the blocks behind partition 16 flagged, a commit per partition, no descriptor.
constexpr QMPPartitionInfo::SkipStyle kStyle = {QMPPartitionInfo::kQmpPrefix, {true, true}, nullptr, 0, false};

}  // namespace

u32 BBMgr_BH200_Broadcom::StartOffsetFor(u32 otherwise) const
{
    const u32 size = BlockBytes() * m_dev_blocks;
    if (size <= 0x08000000u)
        return 0x18000000u;
    if (size <= 0x10000000u)
        return 0x10000000u;
    return otherwise;
}

int BBMgr_BH200_Broadcom::Initialize()
{
    if (BadBlockMgr::Initialize() != 0 || m_qmp.ReadSkipTable(*this, kStyle) != 0)
        return 1;
    // DeviceBlockOf and WindowBlockOf divide by BlockBytes(), so zero must be refused before
    // either runs.
    if (BlockBytes() == 0) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "BroadCom XOR Remapping: the device has no main area");
        return 1;
    }
    // A device above 256 MiB gets base 0 here.
    m_dwStartOffset = StartOffsetFor(0);
    dbgprintf("m_dev_blocks = %d, m_dwStartOffset = 0x%4X\n", static_cast<int>(m_dev_blocks), m_dwStartOffset);
    // Every block of a used partition must reach the device: a socket's data may land on any
    // of them.
    for (u32 n = 0; n < QMPPartitionInfo::kPartitions; ++n) {
        if (!m_qmp.IsPartitionUsed(n))
            continue;
        for (u64 w = m_qmp.m_part_start[n]; w <= m_qmp.m_part_end[n] && w < m_dev_blocks; ++w) {
            // With 1024 blocks of 0x20000 bytes the base is 0x18000000. Window block 0 gives
            // 0x18000000 ^ 0x1FC00000 = 0x07C00000, device block 992; window block 32 gives
            // 0x07800000, device block 960.
            const u32 d = DeviceBlockOf(static_cast<u32>(w));
            if (d >= m_dev_blocks) {
                const std::string text = AlgFormat(
                    "QMP Partition %u: window block %u lies at device block %u, beyond the device's %u blocks",
                    n + 1, static_cast<u32>(w), d, m_dev_blocks);
                ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, text.c_str());
                return 1;
            }
        }
    }
    // Flags and maps are set up only after every used partition has passed the check above.
    if (m_qmp.SetUpSkip(*this, kStyle) != 0)
        return 1;
    for (u32*& list : m_remap_bad) {
        // A list from an earlier call is reused, and the minimum of one item avoids a request for
        // zero bytes.
        if (list == nullptr)
            list = static_cast<u32*>(HostMemGet(std::max<u32>(m_blk_bad_max, 1) * 4, ALG_HERE));
        if (list == nullptr)
            return 1;
    }
    return 0;
}

int BBMgr_BH200_Broadcom::BlockNumTranslate(u32 blk, u32* dev)
{
    m_qmp.Translate(blk, dev, m_dev_blocks);
    return 0;
}

u32 BBMgr_BH200_Broadcom::NumBlocksProgGet()
{
    return m_dev_blocks;
}

u32 BBMgr_BH200_Broadcom::ConvertedCount(int s) const
{
    // Capped at the list's capacity, so the conversion never writes past it; a socket without a
    // list counts as 0.
    return m_remap_bad[s] != nullptr ? std::min(ListedCount(s), m_blk_bad_max) : 0;
}

int BBMgr_BH200_Broadcom::BadBlocksReadNotify()
{
    const int result = BadBlockMgr::BadBlocksReadNotify();
    if (result != 0)
        return result;
    // Passing the current base keeps it unchanged on a device above 256 MiB.
    m_dwStartOffset = StartOffsetFor(m_dwStartOffset);
    for (int s = 0; s < kNumSockets; ++s) {
        const u32 count = ConvertedCount(s);
        // A device block below the window's base wraps to a block of no partition.
        for (u32 i = 0; i < count; ++i)
            m_remap_bad[s][i] = WindowBlockOf(m_bad_blk_table[s][i].blk_num);
        // The XOR does not keep the order: in the geometry with base 0x18000000 and 0x20000-byte
        // blocks, device blocks 960 and 992 become window blocks 32 and 0.
        std::sort(m_remap_bad[s], m_remap_bad[s] + count);
    }
    return MapBlocks();
}

int BBMgr_BH200_Broadcom::MapBlocks()
{
    u32 counts[kNumSockets] = {};
    for (int s = 0; s < kNumSockets; ++s)
        counts[s] = ConvertedCount(s);
    QMPPartitionInfo::MapOptions options{QMPPartitionInfo::BUDGET_DUT};
    options.badBlocks = m_remap_bad;
    options.badCounts = counts;
    // Turns a chosen window block into the device block to store. The downcast holds because
    // MapBlocks passes *this as the manager.
    options.storedBlock = [](const BadBlockMgr& m, u32 w) {
        return static_cast<const BBMgr_BH200_Broadcom&>(m).DeviceBlockOf(w);
    };
    return m_qmp.MapBlocks(*this, options);
}

BBMgr_BH200_Broadcom::~BBMgr_BH200_Broadcom()
{
    dbgprintf("BBMgr_BH200_Broadcom: dtor\n");
    // The maps and lists are given back while m_flash_api can still be used, before the base
    // destructors run.
    m_qmp.Release(m_flash_api);
    for (u32*& list : m_remap_bad) {
        if (list != nullptr)
            m_flash_api->MemFree(list);
        list = nullptr;
    }
}
