// "Skip HCC EFFS": "Skip Bad Blocks", with the last page of image block 0 (on block 0, which every
// accepted socket has good) replaced per socket by its bad-block page:
//   0     42 23 1A BB
//   4     CRC of bytes 8..2047, 32 bits low byte first: the reflected CRC-32 of polynomial
//         0x00011021 (x^32 + x^16 + x^12 + x^5 + 1) whose register starts at 1, no final XOR
//   8     the number of listed bad blocks, 16 bits low byte first
//   10    the listed bad blocks, 16 bits each, low byte first; then 0xFF to byte 2047
//   2048  FF FF FF FF
//   2052  the bit-position code (codes::BitPositionCode) of bytes 0..2047, low byte first
//   2056  53 74 98 78, then 0xFF to the end of the page
// The pages are built after every bad-block scan. Pages of 2048 main bytes and at least 2060 bytes.
#pragma once

#include "bbm/BBMgr_Skip.h"
#include "bbm/SocketPageBuffers.h"

class BBMgr_Skip_HCC_EFFS : public BBMgr_Skip {
public:
    using BBMgr_Skip::BBMgr_Skip;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    static constexpr u32 kMainBytes = 2048;
    static constexpr u32 kLayoutBytes = 2060;  // through the tag
    static constexpr u32 kCrcFrom = 8;
    static constexpr u32 kListAt = 10;
    static constexpr u32 kCodeAt = 2052;
    static constexpr u32 kTagAt = 2056;

    // The base, the geometry (the page layout and the longest list inside the main area), the
    // pages; image block 0 as the layout's, its last page as replaced.
    int Initialize() override;
    // Block 0's last page: each socket's page as last built; other pages the image's.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, then every socket's page.
    int BadBlocksReadNotify() override;
    ~BBMgr_Skip_HCC_EFFS() override;

    // The CRC of bytes 8..2047 as stored.
    static u32 PageCrc(const u8* page);

protected:
    void BuildPage(int s);

    SocketPageBuffers m_table_page;  // whole pages
};
