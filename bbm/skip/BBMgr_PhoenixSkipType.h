// "Mixed style Multiple Partition" (0xCB): a fixed boot partition of device blocks 0 to 7 holding
// image blocks 0 to 3, and a file-system partition from device block 8 to the device's end
// holding image blocks from 4 on; inside each, the image blocks go to each socket's good blocks,
// within each partition's budget of bad blocks.
#pragma once

#include "bbm/BBMgr_Skip.h"

class BBMgr_PhoenixSkipType : public BBMgr_Skip {
public:
    BBMgr_PhoenixSkipType(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The partitions ("Phoenix FileSystem Partition Length" sets the file-system partition's
    // image blocks), the image blocks selected for programming and the rest deselected, the maps.
    int Initialize() override;
    using BBMgr_Skip::BlockNumTranslate;
    // dev[s] = the socket's map entry.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // min(device blocks, image blocks).
    u32 NumBlocksProgGet() override;
    // The base checks, then each socket's partition budgets and maps; 1 when a rejected socket
    // was the last one.
    int BadBlocksReadNotify() override;
    ~BBMgr_PhoenixSkipType() override;

    static constexpr u32 kPartitions = 2;  // 0 boot, 1 file system

protected:
    u32 m_part_first[kPartitions] = {0, 8};     // first device block
    u32 m_part_last[kPartitions] = {7, 0};      // last device block, inclusive
    u32 m_part_img_len[kPartitions] = {4, 0};   // image blocks the partition holds
    u32 m_part_bad_max[kPartitions] = {4, 0};   // bad blocks the partition may hold
    u32 m_part_bad_found[kNumSockets][kPartitions] = {};  // listed bad blocks inside each partition
    u32* m_logic_map[kNumSockets] = {};         // image block -> device block, host memory
};
