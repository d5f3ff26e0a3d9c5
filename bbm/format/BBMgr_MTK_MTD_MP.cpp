/*
 * Places the data of up to 32 partitions, stored back to back in the image, at their physical
 * starts on the device. Initialize converts the byte settings into three block tables, checks that
 * the data fit, and deselects image blocks that belong to no used partition. BlockNumTranslate
 * finds the partition through those tables and skips bad blocks from its start. The power-up
 * notification uses the same skip to reject sockets where a partition's data would overrun its
 * room.
 */
#include "bbm/format/BBMgr_MTK_MTD_MP.h"

#include <string>

#include "bbm/BBHostBuffer.h"
#include "bbm/BBSchemeFile.h"
#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "include/HostData.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_MTK_MTD_MP, "MTK_MTD_MP", 0xD5, "BBMgr_MTK_MTD_MP")

namespace {

constexpr int kProgramFlag = 1;

}  // namespace

BBMgr_MTK_MTD_MP::BBMgr_MTK_MTD_MP(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset) : BadBlockMgr(p, bbmarkOffset)
{
    dbgprintf("BBMgr_MTK_MTD_MP: ctor\n");
    for (u32 i = 0; i < kPartitions; ++i) {
        // Zero would be a valid physical start, so an unused partition needs a marker of its own;
        // IsPartitionUsed tests for it.
        m_PhyStartBlock[i] = kUnused;
        m_DataStartBlock[i] = 0;
        m_DataBlocks[i] = 0;
    }
}

int BBMgr_MTK_MTD_MP::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    dbgprintf("BBMgr_MTK_MTD_MP::Initialize()\n");

    // Main-area bytes only, as the settings count them. The product is 64 bits wide, and the zero
    // test protects the divisions and remainders in the loop.
    const u64 blockBytes = static_cast<u64>(m_mainarea_sz_bytes) * m_pages_per_blk;
    if (blockBytes == 0) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "MTK_MTD_MP needs blocks with a main area");
        return 1;
    }
    u64 dataStart = 0;
    for (u32 i = 0; i < kPartitions; ++i) {
        const std::string startKey = AlgFormat("Partition %u Physical Start", i);
        const std::string sizeKey = AlgFormat("Partition %u Data Size", i);
        u32 start = 0;
        u32 size = 0;
        // Both lookups are optional: a missing start leaves the partition unused, a missing size
        // gives it no data.
        const bool hasStart = m_flash_api->SFValueGet(startKey.c_str(), &start);
        const bool hasSize = m_flash_api->SFValueGet(sizeKey.c_str(), &size);
        // The partitions' data lie back to back in whole blocks: a part block would shift the
        // data of every later partition, and a start inside a block is not where a reader looks.
        if ((hasSize && size % blockBytes != 0) || (hasStart && start % blockBytes != 0)) {
            const std::string text = AlgFormat("%s is not a whole number of blocks of %llu bytes",
                                               hasSize && size % blockBytes != 0 ? sizeKey.c_str() : startKey.c_str(),
                                               static_cast<unsigned long long>(blockBytes));
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
            return 1;
        }
        // With blocks of 0x20000 bytes, a start of 0x240000 becomes block 18 and a size of 0x60000
        // becomes 3 blocks.
        m_PhyStartBlock[i] = hasStart ? static_cast<u32>(start / blockBytes) : kUnused;
        m_DataBlocks[i] = hasSize ? static_cast<u32>(size / blockBytes) : 0;
        // Testing before the addition keeps dataStart within 32 bits, so the cast below cannot
        // lose anything.
        if (dataStart > 0xFFFFFFFFull - m_DataBlocks[i]) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "The partitions' data sizes exceed 32-bit block numbers");
            return 1;
        }
        // Unused partitions advance the running start as well. With sizes of 3, 2 and 4 blocks,
        // partition 2 begins at image block 5 even if partition 1 has no physical start.
        m_DataStartBlock[i] = static_cast<u32>(dataStart);
        dataStart += m_DataBlocks[i];
        if (!IsPartitionUsed(i))
            continue;
        const std::string line = AlgFormat("Partition #%d: PhyStartBlock#%d, DataStartBlock#%d, DataBlocks#%d\n",
                                           static_cast<int>(i), static_cast<int>(m_PhyStartBlock[i]),
                                           static_cast<int>(m_DataStartBlock[i]), static_cast<int>(m_DataBlocks[i]));
        m_flash_api->EvtLogWrite(line.c_str());
    }

    // A used partition holds its data from its physical start up to the next partition's start
    // (or the device's end): more data than that would be written over another partition or
    // past the device.
    for (u32 i = 0; i < kPartitions; ++i) {
        if (!IsPartitionUsed(i))
            continue;
        // This has to precede the room check: with the start inside the device, RoomEnd lies above
        // it and the subtraction there cannot wrap.
        if (m_PhyStartBlock[i] >= m_dev_blocks) {
            const std::string text = AlgFormat("Partition %u Physical Start (block %u) lies beyond the device's %u blocks",
                                               i, m_PhyStartBlock[i], m_dev_blocks);
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
            return 1;
        }
        // Looking back at lower numbers compares a pair once. Partitions may share a start as long
        // as one of them has no data.
        for (u32 j = 0; j < i; ++j) {
            if (IsPartitionUsed(j) && m_PhyStartBlock[j] == m_PhyStartBlock[i] && m_DataBlocks[i] != 0 &&
                m_DataBlocks[j] != 0) {
                const std::string text = AlgFormat("Partitions %u and %u both start at block %u", j, i, m_PhyStartBlock[i]);
                ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
                return 1;
            }
        }
        const u32 end = RoomEnd(i);
        // With a start at block 18 and the next partition at 40, the room is 22 blocks; 23 blocks
        // of data are refused as reaching beyond block 39.
        if (m_DataBlocks[i] > end - m_PhyStartBlock[i]) {
            const std::string text =
                AlgFormat("Partition %u: %u blocks of data from block %u reach beyond block %u", i, m_DataBlocks[i],
                          m_PhyStartBlock[i], end - 1);
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
            return 1;
        }
    }

    // Image blocks of no used partition's data are not programmed, those of a partition without
    // a physical start included: data there would be lost, so such an image is refused.
    BBHostBuffer page;
    const u32 blocks = NumBlocksProgGet();
    for (u32 b = 0; b < blocks; ++b) {
        // Blocks the host has already deselected, and those of a used partition, need no look at
        // their content.
        if (m_flash_api->GetBlockFlag(kProgramFlag, b) == 0 || PartitionOf(b) != kPartitions)
            continue;
        // The page buffer is allocated once, when the first stray block turns up, so an image
        // without any costs no memory.
        if (page.get() == nullptr && page.Allocate(m_flash_api, m_page_sz_bytes, ALG_HERE) == nullptr)
            return 1;
        // Image offsets count whole pages, spare bytes included, unlike the settings. With 64
        // pages of 2112 bytes, block 3 begins at byte 405504.
        const u64 blockAt = static_cast<u64>(b) * m_pages_per_blk * m_page_sz_bytes;
        if (ImageBytesHoldData(m_flash_api, blockAt, static_cast<u64>(m_pages_per_blk) * m_page_sz_bytes, page.get(),
                               m_page_sz_bytes)) {
            // PartitionOf has already ruled out the used partitions, so a match here can only be
            // one without a physical start. It serves to name the cause in the message.
            u32 unused = kPartitions;
            for (u32 i = 0; i < kPartitions && unused == kPartitions; ++i)
                if (b >= m_DataStartBlock[i] && b - m_DataStartBlock[i] < m_DataBlocks[i])
                    unused = i;
            const std::string text =
                unused == kPartitions
                    ? AlgFormat("Image block %u holds data but lies in no partition", b)
                    : AlgFormat("Image block %u holds data of partition %u, which has no physical start", b, unused);
            ALG_RAISE(m_flash_api, ALG_ERR_IMAGE_SIZE, text.c_str());
            return 1;
        }
        // The block is blank, so leaving it out loses nothing. Left selected, it would make
        // BlockNumTranslate raise an address error.
        m_flash_api->SetBlockFlag(kProgramFlag, b, 0);
    }
    m_flash_api->BlockFlagsCommit();

    m_flash_api->EvtLogWrite("Please note data blocks should be continuously allocated, NO padding data!!!!\n");
    m_flash_api->EvtLogWrite("Please note FW >= 5.35.00 required!!!!\n");
    return 0;
}

u32 BBMgr_MTK_MTD_MP::PartitionOf(u32 blk) const
{
    // The data ranges do not overlap, so the first match is the only one. Comparing the distance
    // from the start avoids a sum that could overflow, and an empty partition matches nothing.
    for (u32 i = 0; i < kPartitions; ++i)
        if (IsPartitionUsed(i) && blk >= m_DataStartBlock[i] && blk - m_DataStartBlock[i] < m_DataBlocks[i])
            return i;
    return kPartitions;
}

u32 BBMgr_MTK_MTD_MP::RoomEnd(u32 i) const
{
    // Starting from the device's end, the nearest higher start wins. Used partitions without data
    // bound the room too, while one with the same start does not.
    u32 end = m_dev_blocks;
    for (u32 j = 0; j < kPartitions; ++j)
        if (IsPartitionUsed(j) && m_PhyStartBlock[j] > m_PhyStartBlock[i] && m_PhyStartBlock[j] < end)
            end = m_PhyStartBlock[j];
    return end;
}

int BBMgr_MTK_MTD_MP::BlockNumTranslate(u32 blk, u32* dev)
{
    const u32 i = PartitionOf(blk);
    if (i == kPartitions) {
        dbgprintf("blk = #%d, doesn't belongs to any partition!\n", static_cast<int>(blk));
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    // The skip runs from the partition's own start: bad blocks of earlier partitions do not
    // move it, so a reader skipping bad blocks within the partition finds its data.
    const u32 p = blk - m_DataStartBlock[i] + m_PhyStartBlock[i];
    // Image block 6 of a partition with data start 5 and physical start 40 asks for block 41. On a
    // socket where block 40 is bad the data shift by one, to block 42.
    if (BlockNumTranslate_Skip(p, dev, m_PhyStartBlock[i]) != 0)
        return 1;
    // Sockets outside the run may hold any number without failing the call; one active socket
    // beyond the device's end fails it for all.
    const u16 inRun = LM_PhapiInitialized().ActiveDUTMaskGet();
    for (int k = 0; k < kNumSockets; ++k) {
        if (dev[k] < m_dev_blocks || (inRun & (1u << k)) == 0)
            continue;
        dbgprintf("blk = #%d, dut = #%d, translated_block_nums#%d OVER RANGE as >= #%d blcks\n", static_cast<int>(blk),
                  k, static_cast<int>(dev[k]), static_cast<int>(m_dev_blocks));
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    return 0;
}

u32 BBMgr_MTK_MTD_MP::NumBlocksProgGet()
{
    return m_dev_blocks < m_img_blocks ? m_dev_blocks : m_img_blocks;
}

u32 BBMgr_MTK_MTD_MP::NumBlocksReadGet()
{
    // The qualified name bypasses virtual dispatch, so a derived class that overrides the program
    // count does not change the read count with it.
    return BBMgr_MTK_MTD_MP::NumBlocksProgGet();
}

int BBMgr_MTK_MTD_MP::BadBlocksReadNotify()
{
    const int base = BadBlockMgr::BadBlocksReadNotify();
    if (base != 0)
        return base;
    const u16 inRun = LM_PhapiInitialized().ActiveDUTMaskGet();
    for (int s = 0; s < kNumSockets; ++s) {
        if ((inRun & (1u << s)) == 0)
            continue;
        for (u32 i = 0; i < kPartitions; ++i) {
            if (!IsPartitionUsed(i) || m_DataBlocks[i] == 0)
                continue;
            // Skipping keeps the order of blocks, so checking the last data block covers the whole
            // partition. Ten blocks from 40 end at 49; with blocks 41 and 45 bad they end at 51,
            // which fits if the next partition starts at 52. A third bad block at 50 moves the end
            // to 52 and the socket fails.
            const u64 last = SkipTranslateSocket(s, m_PhyStartBlock[i] + m_DataBlocks[i] - 1, m_PhyStartBlock[i]);
            if (last < RoomEnd(i))
                continue;
            const std::string text = AlgFormat("Not enough blocks in partition %u on DUT%u \n", i,
                                               SocketNumChange(static_cast<u32>(s) + 1));
            // A nonzero answer means that no socket is left, which ends the run.
            if (RejectSocket(s, text.c_str()) != 0)
                return 1;
            // One partition that does not fit is enough; going on could reject the same socket
            // twice.
            break;
        }
    }
    return 0;
}

BBMgr_MTK_MTD_MP::~BBMgr_MTK_MTD_MP()
{
    dbgprintf("BBMgr_MTK_MTD_MP: dtor\n");
}
