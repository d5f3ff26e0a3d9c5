// "Skip with Partition style" with a boot area (unique ID 0x78): up to 16 partitions as in
// 0x42, but partition 1 is programmed on all its blocks but the last, each with a copy of the
// image's first block (taken into the host's image buffer at Initialize), so its budget is one
// bad block. Blocks outside the partitions keep the host's selection; no own mark descriptor.
#pragma once

#include "bbm/BBMgr_Skip.h"
#include "bbm/skip/QMPPartitionInfo.h"

class BBMgr_SkipMPF_OMAP : public BBMgr_Skip {
public:
    static constexpr u32 kPartitions = 16;

    using BBMgr_Skip::BBMgr_Skip;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Partition settings, the boot area selected but its last block, the other partitions'
    // tails deselected, the maps and the image's first block in the host's image buffer. A boot
    // area of one block holds no copy: an image whose first block holds data is refused (41).
    int Initialize() override;
    using BBMgr_Skip::BlockNumTranslate;
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override;
    // Image blocks up to the boot area's end: page `page` of the image's first block, the same
    // buffer for every socket; later blocks: the base's page data.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    int BadBlocksReadNotify() override;
    ~BBMgr_SkipMPF_OMAP() override;

    int MapBlocks();

protected:
    u8* m_img_buf = nullptr;  // the host's image buffer, holding the image's first block
    QMPPartitionInfo m_qmp;
};
