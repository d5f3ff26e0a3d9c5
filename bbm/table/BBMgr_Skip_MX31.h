// "Skip_MX31": "Skip Bad Blocks" for boot media whose boot ROM reads the DPS boot record
// (DpsRecord.h) from page 0 of one of the last four device blocks. Per-socket block maps: the
// data area skipped from block 0 up, the maximum of bad blocks left unprogrammed in front of the
// last four blocks, and the last four image blocks top-down onto the four highest good blocks.
// The first eight pages of the image's block D - 4 (D device blocks) are copied into the scheme's
// own workspace at Initialize; each socket gets its copy with the record's block numbers mapped
// through that socket's map and fresh chunk codes, and all four of the last blocks receive it.
// Pages of 2048 + 64 bytes (four chunks of 512 data and 16 spare bytes), 8- or 16-bit.
#pragma once

#include "bbm/BBHostBuffer.h"
#include "bbm/BBMgr_Skip.h"

class BBMgr_Skip_MX31 : public BBMgr_Skip {
public:
    // Reads "Bad Block Marker Offset": 1 puts the mark at spare word 48 (2048-word pages only).
    BBMgr_Skip_MX31(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    static constexpr u32 kMainBytes = 2048;
    static constexpr u32 kSpareBytes = 64;
    static constexpr u32 kChunkBytes = 528;
    static constexpr u32 kChunkData = 512;
    static constexpr u32 kChunkCode = 518;   // 24-bit code of the data, spare bytes 6..8
    static constexpr u32 kSpareCode = 521;   // 10-bit code of spare bytes 0..2, spare bytes 9..10
    static constexpr u32 kBootPages = 8;     // pages copied into each of the last four blocks
    static constexpr u32 kCodedPages = 3;    // pages whose chunk codes are computed again
    static constexpr u32 kAreaBytes = 0x4200;  // eight pages of 2112 bytes
    static constexpr u32 kRecordBlocks = 4;

    // The geometry, the maps, the host's block selection, the record copied from the image and
    // checked (signature, entry blocks).
    int Initialize() override;
    // dev[s] = socket s's map entry.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    using BBMgr_Skip::BlockNumTranslate;
    // Every device block.
    u32 NumBlocksProgGet() override { return m_dev_blocks; }
    u32 NumBlocksReadGet() override { return m_dev_blocks; }
    // Pages 0..7 of the last four blocks: each socket's copy; other pages the image's.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base's list reset, then every socket's copy starts again from the image's.
    void NewDevicesNotify() override;
    // The base checks, then the maps and each socket's patched record.
    int BadBlocksReadNotify() override;
    ~BBMgr_Skip_MX31() override;

protected:
    // Area 0: the image's pages; area 1 + s: socket index s's copy.
    u8* Area(u32 n) const { return m_workspace.get() + static_cast<size_t>(kAreaBytes) * n; }

    struct DpsEntry {
        u32 kind;
        u32 block;
    };

    BBHostBuffer m_pBlockMap[kNumSockets];  // m_dev_blocks u32 entries each
    BBHostBuffer m_workspace;               // five areas of kAreaBytes
    DpsEntry m_dps_entries[16] = {};
    // The image bytes the copies take: the record's two fields, the chunk codes of the coded
    // pages, the boot pages of the three blocks above the record's.
    static constexpr u32 kReplacedRanges = 2 + 4 + (kRecordBlocks - 1);
    ImagePages m_replaced[kReplacedRanges] = {};
};
