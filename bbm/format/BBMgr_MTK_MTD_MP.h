// "MTK_MTD_MP": the image holds the data of up to 32 partitions back to back; each partition's
// image blocks go to the device from the partition's physical start on, skipping the socket's
// bad blocks from that start, so that a reader that skips bad blocks within the partition finds
// its data. The scheme writes nothing of its own.
//
// Settings (optional, byte counts of main area): "Partition %d Physical Start" and
// "Partition %d Data Size", %d = 0 .. 31. A partition without a physical start is not used; its
// data size still advances the data start of the partitions behind it.
#pragma once

#include "bbm/BadBlockMgr.h"

class BBMgr_MTK_MTD_MP : public BadBlockMgr {
public:
    static constexpr u32 kPartitions = 32;
    static constexpr u32 kUnused = 0xFFFFFFFFu;

    BBMgr_MTK_MTD_MP(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The partition table read and checked; an image with data outside every partition is
    // refused, the blocks outside every partition deselected.
    int Initialize() override;
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // min(device blocks, image blocks).
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    // The base checks, then each socket in the run whose partition data would reach past the
    // partition's room (the next partition's physical start, or the device's end) is failed;
    // 1 when no socket is left.
    int BadBlocksReadNotify() override;
    ~BBMgr_MTK_MTD_MP() override;

    bool IsPartitionUsed(unsigned long i) const { return i < kPartitions && m_PhyStartBlock[i] != kUnused; }

protected:
    // The used partition whose data range holds image block blk; kPartitions for none.
    u32 PartitionOf(u32 blk) const;
    // The first device block behind partition i's room.
    u32 RoomEnd(u32 i) const;

    u32 m_PhyStartBlock[kPartitions];
    u32 m_DataStartBlock[kPartitions];
    u32 m_DataBlocks[kPartitions];
};
