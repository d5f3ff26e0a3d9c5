// "BroadCom XOR Remapping": "Qualcomm Multiple Partition style" laid out in an address window
// whose addresses reach the flash through an XOR with 0x1FC00000. Image block m is window block
// m, at window address base + m x B (B the main-area bytes of a block, the base by the device's
// size); it lies in the device block holding flash address (window address XOR 0x1FC00000). The
// partitions, the gaps and the skipping are in window blocks; the socket's bad blocks are
// converted into window blocks, and the maps hold device blocks. No mark descriptor.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/QMPPartitionInfo.h"

class BBMgr_BH200_Broadcom : public BBMgr_Qualcomm {
public:
    using BBMgr_Qualcomm::BBMgr_Qualcomm;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    static constexpr u32 kXorKey = 0x1FC00000u;

    // The partition table, the window's base, the flags, the maps and the converted lists. A
    // used partition with a window block outside the device is refused (error 40).
    int Initialize() override;
    using BBMgr_Skip::BlockNumTranslate;
    // dev[s] = the socket's map entry: a device block (0xFFFFFFFF outside every partition).
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // Every device block.
    u32 NumBlocksProgGet() override;
    // The base checks, then the converted lists and the maps; 1 when a rejected socket was the
    // last one.
    int BadBlocksReadNotify() override;
    ~BBMgr_BH200_Broadcom() override;

    // Rebuilds the maps from the converted lists; 1 when a budget failure left no socket.
    int MapBlocks();
    int IsPartitionUsed(u32 n) const { return m_qmp.IsPartitionUsed(n) ? 1 : 0; }

protected:
    // Main-area bytes of a block (32-bit, as the window's addresses are).
    u32 BlockBytes() const { return m_page_size * m_dev_word_size * m_pages_per_blk; }
    // Window address of the image's first byte by the device's main-area size (32-bit):
    // 0x18000000 up to 128 MiB, 0x10000000 up to 256 MiB; else `otherwise`.
    u32 StartOffsetFor(u32 otherwise) const;
    // The device block holding window block w, and the window block device block d holds.
    u32 DeviceBlockOf(u32 w) const { return ((w * BlockBytes() + m_dwStartOffset) ^ kXorKey) / BlockBytes(); }
    u32 WindowBlockOf(u32 d) const { return (((d * BlockBytes()) ^ kXorKey) - m_dwStartOffset) / BlockBytes(); }
    // Listed entries per socket that have a converted item.
    u32 ConvertedCount(int s) const;

    QMPPartitionInfo m_qmp;
    // Per socket, the listed bad blocks as window blocks, ascending (m_blk_bad_max items in
    // host memory).
    u32* m_remap_bad[kNumSockets] = {};
    u32 m_dwStartOffset = 0;
};
