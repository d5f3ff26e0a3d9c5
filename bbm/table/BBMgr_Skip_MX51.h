// "Skip_MX51": i.MX51 boot media on 8- or 16-bit devices with pages of 4096 + 224 bytes, each page
// read as chunks of 512 data, 12 spare and 14 BCH code bytes. The data go into the good blocks by
// "Skip Bad Blocks" from block 0; a budget of the maximum number of bad blocks stays unprogrammed
// in front of the last four blocks, which take the first four pages of image block D - 4 (the boot
// record) top-down on the four highest good blocks. Every socket's copy of the record names that
// socket's device blocks and bad-block count, with fresh codes; the image block the record names
// last before an entry without a block gets a per-socket list of the socket's bad blocks ("BADT")
// in its page 0.
#pragma once

#include "bbm/BBHostBuffer.h"
#include "bbm/BBMgr_Skip.h"
#include "bbm/SocketPageBuffers.h"

class BBMgr_Skip_MX51 : public BBMgr_Skip {
public:
    // Byte sizes; "Bad Block Marker Offset" 0, 2 or 3 gives mark offset 0, 96 or 183 on devices of
    // 4096-word pages (error 553 on others).
    BBMgr_Skip_MX51(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Geometry, maps, block flags, the image's boot record (own copy), the mark descriptor and the
    // table pages.
    int Initialize() override;
    using BBMgr_Skip::BlockNumTranslate;
    // dev[s] = socket s's map entry of the image block.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override { return m_dev_blocks; }
    u32 NumBlocksReadGet() override { return m_dev_blocks; }
    // Pages 0-3 of the last four blocks: each socket's record copy; page 0 of the table block: each
    // socket's bad-block list; the rest from the image.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base operation, then every socket's copy starts from the image's record again.
    void NewDevicesNotify() override;
    // The base check, then maps and each socket's record copy.
    int BadBlocksReadNotify() override;
    int HasSpecialBBmark() override { return 1; }
    BBMarkDescriptor* GetSpecialBBmark() override { return m_special_bbmark; }
    ~BBMgr_Skip_MX51() override;

    static constexpr u32 kMainBytes = 4096;
    static constexpr u32 kSpareBytes = 224;
    static constexpr u32 kChunkBytes = 538;   // 512 data, 12 spare, 14 code
    static constexpr u32 kCoveredBytes = 524;
    static constexpr u32 kCodeBytes = 14;
    static constexpr u32 kRecordPages = 4;
    static constexpr u32 kAreaBytes = 0x4380;  // four pages of 4320 bytes
    static constexpr u32 kEntries = 16;
    static constexpr u32 kMaxListed = 129;     // list entries up to page byte 523
    static constexpr u32 kDescriptorEntries = 200;
    static constexpr u32 kNoBlock = 0xFFFFFFFFu;

protected:
    struct DpsEntry {
        u32 kind;
        u32 block;
    };
    // Page byte of a record field at logical offset L: behind the first chunk's spare and code
    // bytes when L is above 512.
    static u32 RecordByte(u32 logical) { return logical <= 512 ? logical : logical + 26; }
    u8* Area(int n) const { return m_workspace.get() + static_cast<size_t>(n) * kAreaBytes; }
    void ReleaseBuffers();

    u32 m_main_bytes = 0;
    u32 m_spare_bytes = 0;
    u32 m_page_bytes = 0;
    u32 m_block_bytes = 0;
    BBMarkDescriptor* m_special_bbmark = nullptr;
    u32* m_pBlockMap[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
    DpsEntry m_dps_entries[kEntries] = {};
    // Five areas: the image's record pages, then the copies of socket indexes 0-3.
    BBHostBuffer m_workspace;
    u32 m_bbt_block = kNoBlock;
    SocketPageBuffers m_table_page;
    // The image bytes the record copies and the list page take: the record's fields and its two
    // chunk codes, the record pages of the three blocks above it, the list page's count, entries
    // and code.
    static constexpr u32 kReplacedRanges = 5 + 3 + 2;
    ImagePages m_replaced[kReplacedRanges] = {};
};
