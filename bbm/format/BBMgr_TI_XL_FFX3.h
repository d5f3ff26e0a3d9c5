// "TI X-Loader and FFX3.0": two boot-loader images, each skipping its bad blocks within its own
// area (its code size plus padding blocks, which are not programmed), below a FlashFX 3.0
// file-system partition. The partition's bad blocks are replaced from the reserved area at the
// device's top as in FlashFX 3.0; its block map is partition-relative (header counts of the
// partition, entries block - partition start with an odd-parity bit 31).
//
//   0 .. start 1 - 1               blocks before image 1, at their own blocks
//   start 1 .. start 2 - 1         image 1 (code size 1 blocks, the rest padding)
//   start 2 .. FS start - 1        image 2 (code size 2 blocks, the rest padding)
//   FS start .. reserved start - 1 file-system partition
#pragma once

#include "bbm/BadBlockMgr.h"
#include "bbm/format/DatalightBmpLayout.h"

class BBMgr_TI_XL_FFX3 : public BadBlockMgr {
public:
    BBMgr_TI_XL_FFX3(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The five start and size settings, their checks, the boot tables, the padding deselected,
    // then the FlashFX 3.0 layout on the constructed reserved-block count.
    int Initialize() override;
    // Below the partition by the socket's boot table; from it on as FlashFX 3.0.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    u32 NumWordsProgPerPageGet(u32 blk, u32 page) override;
    u32 NumWordsReadPerPageGet(u32 blk, u32 page) override;
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks; a socket whose boot-area bad blocks exceed an image's padding is failed;
    // then MapBlocks and BMPBufferGenerate.
    int BadBlocksReadNotify() override;
    void NewImageDataNotify() override;
    ~BBMgr_TI_XL_FFX3() override;

    // Every socket's partition map and both pages; 1 when a failure report left no socket.
    virtual int BMPBufferGenerate();
    // Each socket's boot table: the blocks before image 1 and each image from its start block,
    // skipping the socket's bad blocks; padding entries 0.
    void MapBlocks();

protected:
    DatalightBmpLayout m_bmp;
    u32* m_xl_map[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
    u32 m_xl_pad1 = 0;
    u32 m_xl_pad2 = 0;
    u32 m_xl_start1 = 0;
    u32 m_xl_start2 = 53;
    u32 m_xl_fs_start = 165;
    u32 m_xl_size1 = 52;
    u32 m_xl_size2 = 56;
    bool m_boot_failed[kNumSockets] = {};  // failed for its boot area at the last power-up
};
