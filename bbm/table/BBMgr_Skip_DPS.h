// "Skip with DPS": "Skip Bad Blocks" for boot media whose boot code reads the DPS boot record
// (DpsRecord.h) from page 0 of one of the last four image blocks. The data blocks are skipped
// from block 0 up; the last four image blocks go top-down onto the four highest good blocks. Each
// socket gets its own copy of the record: the block numbers it holds translated through that
// socket's bad blocks, its bad-block count, and a fresh SmartMedia code in every chunk. Only
// 8-bit devices with pages of 2048 + 64 bytes (four chunks of 512 data and 16 spare bytes).
#pragma once

#include "bbm/BBHostBuffer.h"
#include "bbm/BadBlockMgr.h"
#include "bbm/SocketPageBuffers.h"

class BBMgr_Skip_DPS : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Entries of the mark descriptor: the low byte of spare bytes 0 and 53.
    static constexpr u32 kMarkEntries = 56;
    static constexpr u32 kMainBytes = 2048;
    static constexpr u32 kSpareBytes = 64;
    static constexpr u32 kChunkBytes = 528;
    static constexpr u32 kChunkData = 512;
    static constexpr u32 kChunkCode = 518;  // the chunk's code, spare bytes 6..8
    // Image blocks that carry the record, the last ones programmed.
    static constexpr u32 kRecordBlocks = 4;

    // The base settings, the geometry, the mark descriptor and the four record pages.
    int Initialize() override;
    // The translation from block 0.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // P = min(image blocks, device blocks - maximum bad blocks).
    u32 NumBlocksProgGet() override { return SkipBlocksProg(); }
    // P - 4: the record blocks are not read back.
    u32 NumBlocksReadGet() override { return NumBlocksProgGet() - kRecordBlocks; }
    // Page 0 of a record block: each socket's patched record; everything else the image's.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // Read data goes where the image page is.
    int PageDataGetRead(u32 blk, u32 page, u8*& buf, ImagePageInfo& info) override;
    int HasSpecialBBmark() override { return 1; }
    BBMarkDescriptor* GetSpecialBBmark() override { return m_special_bbmark; }
    ~BBMgr_Skip_DPS() override;

    // Image blocks below P - 4: the skip translation from start (error 40 past the device on every
    // socket); the last four: top-down onto the highest good blocks (P - 1 the highest).
    virtual int BlockNumTranslate(u32 blk, u32* dev, u32 start);

    // The record page `page` (main + spare bytes) patched for socket index s.
    void PatchRecord(int s, u8* page) const;

protected:
    // v moved up past every listed bad block at or below it (ascending list).
    u32 ForwardBlock(int s, u32 v) const;
    // v moved down by every listed bad block at or above it, highest first.
    u32 BackwardBlock(int s, u32 v) const;

    BBMarkDescriptor* m_special_bbmark = nullptr;  // host memory
    SocketPageBuffers m_dps_page;
};
