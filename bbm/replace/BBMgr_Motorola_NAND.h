// "Motorola NAND": the last m_blk_bad_max + 5 blocks are reserved (from R = device blocks -
// m_blk_bad_max - 5). Each listed bad block below R takes the next good block from R upward; the
// five top good blocks of each socket hold its tables, written at the image's logical blocks
// L - 5 .. L - 1 (L = image blocks - m_blk_bad_max):
//
//   L - 5  top good block        bitmap  "fN0i"
//   L - 4  2nd good from the top bitmap  "bB0t"
//   L - 3  3rd                   bitmap  "t1Bb"
//   L - 2  4th                   map     "bB0m"
//   L - 1  5th                   map     "m1Bb"
//
// Bitmap: two bits a device block (11 good, 00 listed); 8-bit devices: byte j holds blocks 4j ..
// 4j + 3 from bit 0 up; 16-bit devices: bus word j blocks 8j .. 8j + 7. Map: a 16-bit entry a
// device block at byte 2b over the main areas, 0xFFFF or replacement - R (8-bit low byte first,
// 16-bit one bus word). Each table page has the 3-byte code of each 512-byte part of its main
// area from spare byte 40 on (16-bit devices: the codes e, f of parts 2j, 2j + 1 at 40 + 6j as
// e1 e0 f0 e2 f2 f1); page 0 of a table block has spare byte 1 = 0x00 and its marker in the
// page's last 4 bytes. Table pages past the table's own are blank.
#pragma once

#include <memory>

#include "bbm/BadBlockMgr.h"
#include "bbm/replace/ReservedArea.h"

class BBMgr_Motorola_NAND : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    static const char* const BBM1_MARKER;
    static const char* const BBM0_MARKER;
    static const char* const BBT1_MARKER;
    static const char* const BBT0_MARKER;
    static const char* const NFI_MARKER;

    static constexpr u32 kTableBlocks = 5;
    static constexpr u32 kCodeOffset = 40;  // in the spare area
    static constexpr u32 kPartBytes = 512;
    static constexpr u32 kMaxDevBlocks = 8192;

    // The base settings, the geometry the tables need, the table buffers, the layout checks and
    // the mark descriptor.
    int Initialize() override;
    // Blocks below the tables to themselves or their replacements, the tables' logical blocks to
    // each socket's top good blocks.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    // Image pages; the table blocks' pages per socket with their codes and markers.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, the block selection and the tables; the flags committed in every case.
    int BadBlocksReadNotify() override;
    int HasSpecialBBmark() override;
    BBMarkDescriptor* GetSpecialBBmark() override;
    ~BBMgr_Motorola_NAND() override;

    // Each socket's replacements, bitmap and map; 1 when no socket is left (or after an error).
    virtual int MapTableGenerate();
    // The (index + 1)-th good block of the socket counting upward from R; the device's block
    // count when there is none.
    virtual u32 FindReplacement(unsigned long blk, unsigned short index, int socket);
    // Clears block blk's two bitmap bits. Error 553 "Bad BBT table" beyond the bitmap.
    virtual int UPDATE_BBT(unsigned long blk, unsigned char* bbt);
    // Block blk's map entry: repl - R.
    virtual void UPDATE_BBM(unsigned long blk, unsigned char* bbm, unsigned long repl);
    // The marker of logical table block blk into page 0 (spare byte 1 = 0x00, the last 4 bytes).
    virtual void InsertTableMarker(unsigned long blk, unsigned char* page);

    // The code of data[0..511]; width: bytes per device word (1 or 2).
    void ECC_Hamming_3BYTE(const unsigned char* data, unsigned char* code, unsigned char width);

protected:
    // R, the first reserved block, and L, the logical block behind the tables.
    u32 ReservedStart() const { return m_rba.m_usRBAStartNo; }
    u32 TablesEnd() const { return m_img_blocks - m_blk_bad_max; }
    // The k-th (from 0) good block of socket s counting down from the device's last block; the
    // device's block count when there is none.
    u32 TopGoodBlock(int s, u32 k);
    // The codes of a table page's main area into its spare area.
    void WriteCodes(u8* page);

    // The reserved area R .. device end, for the layout checks.
    ReservedArea m_rba;
    std::unique_ptr<u8[]> m_blank_page;
    u32 m_bbt_pages = 0;
    u32 m_bbm_pages = 0;  // nBBM
    u16 m_marker_len = 4;
    std::unique_ptr<u8[]> m_bbt_buf[kNumSockets];
    std::unique_ptr<u8[]> m_bbm_buf[kNumSockets];
    BBMarkDescriptor* m_bb_mark_desc = nullptr;  // host memory
};
