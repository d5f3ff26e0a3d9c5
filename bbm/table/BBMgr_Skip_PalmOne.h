// "Skip PalmOne": the image skips each socket's bad blocks from block 0 up ("Skip Bad Blocks"),
// and page 15 of image block 0 (on block 0, which every accepted socket has good) is replaced per
// socket by its bad-block list page:
//   0        CE FA AD BA
//   4        the number of entries n, 32 bits low byte first
//   8        n entries, the low 16 bits of each listed bad block, 32 bits low byte first
//   8 + 4n   AF DE FE CA, then 0xFF
// with, at M + 1 on 2048-word pages and at M with its two low bits cleared otherwise (M the
// main-area words per page, used as a byte count), the CRC of bytes 0..M-1 low byte first: the
// MSB-first CRC-32 (polynomial 0x04C11DB7, register and result complemented) whose register takes
// the bytes in without the four zero bytes appended. On 8-bit 2048-byte pages the CRC fills spare
// bytes 1..4, next to the mark in spare byte 0; on 16-bit devices M counts words, so the list and
// its CRC lie in the first half of the main area. A socket with more than two bad blocks among
// blocks 0..3 is failed.
#pragma once

#include "bbm/BBHostBuffer.h"
#include "bbm/SocketPageBuffers.h"

class BBMgr_Skip_PalmOne : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    static constexpr u32 kTablePage = 15;   // of image block 0
    static constexpr u32 kEarlyBlocks = 4;  // blocks 0..3
    static constexpr u32 kEarlyBadMax = 2;
    static constexpr u32 kHeadBytes = 8;    // magic and count
    static constexpr u32 kTailBytes = 4;

    // The geometry (page 15, the CRC and the largest list inside the page), the buffers, the base;
    // image block 0 as the layout's, its page 15 as replaced.
    int Initialize() override;
    // The skip translation from block 0; error 40 past the device.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    // Page 15 of block 0: each socket's list page, built from its list; other pages the image's.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, then the early-bad rule and the lists; 1 when no socket is left.
    int BadBlocksReadNotify() override;
    ~BBMgr_Skip_PalmOne() override;

    // The CRC of the page's first `bytes` bytes (bytes >= 4), as stored.
    static u32 TableCrc(const u8* page, u32 bytes);
    // Byte offset of the CRC in the page for pages of `mainWords` main words.
    static u32 CrcOffset(u32 mainWords) { return mainWords == 2048 ? mainWords + 1 : mainWords & ~3u; }

protected:
    // The early-bad rule per socket and each socket's list taken for its page; answers 1 when a
    // failure report left no socket.
    int MapBlocks();
    void BuildTablePage(int s);

    SocketPageBuffers m_table_page;          // whole pages
    BBHostBuffer m_bad_list[kNumSockets];     // u32 entries, as many as the list holds
    u32 m_bad_count[kNumSockets] = {0, 0, 0, 0};
    u32 m_list_entries = 0;
};
