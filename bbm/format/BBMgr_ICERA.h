// "BBM ICERA": header-copy blocks from block 0 (page 0 a header naming where this socket's four
// boot-code copies landed, page 1 the socket's bad-block bitmap, both with a 2-byte code per
// 528 bytes in the spare area), the boot-code copies behind them skipping bad blocks within the
// boot area, and up to five file-system partitions, each skipping bad blocks within its own room.
// At power-up with table detection the bitmaps of all header copies are read back as the
// devices' bad blocks.
//
// Header page (device byte order, little-endian): 0 checksum of bytes 4-59 (CalculateChecksumI4),
// 4-15 image data, 16 device blocks, 20 copy index (its block), 24 the four boot copies' blocks,
// the rest image data. Bitmap page: bit b mod 8 of byte b / 8 set for bad block b, other main
// bytes 0, the spare area 0xFF. Codes: for chunk k of 528 page bytes, mphalnand_ECCCalculate of
// the chunk (its own code bytes cleared) at spare bytes 8 + 16k, 9 + 16k. The image must hold
// 0xFF in each header copy's page 1 and in page 0's bytes 0-3, 16-39 and code bytes
// (ReplacedImagePages).
#pragma once

#include "bbm/BBHostBuffer.h"
#include "bbm/BadBlockMgr.h"
#include "bbm/SocketPageBuffers.h"
#include "bbm/replace/ReservedArea.h"

class BBMgr_ICERA : public BadBlockMgr {
public:
    static constexpr int kMaxPartitions = 5;

    BBMgr_ICERA(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Settings, partitions and their spare room, the checks, the buffers; the blocks that hold
    // no data deselected.
    int Initialize() override;
    // Header copies in place; boot area and partitions skipping within their ranges.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    // Pages 0 and 1 of the header copies per socket.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // Fails the sockets with more bad blocks than an area allows.
    int BadBlocksReadNotify() override;
    int BBMDisturbBlankCheck() override;
    int BB_QueryStyle() override;
    int BB_InitialHandleBBMark() override;
    int BB_TableQueryPage(int n, int& blk, int& page) override;
    int BB_TableAnalyzeResult(int n, u16** data) override;
    int BB_TableGetNumPages() override;
    int BB_GetBadBlockInfo(u8* info) override;
    ~BBMgr_ICERA() override;

    // The used partition that holds image block blk, or -1.
    int FindFSPartition(int blk) const;
    // The complemented 16-bit end-around fold of the sum of b1 * 65536 + b0 * 256 + b2 over the
    // 4-byte groups (b3 unused).
    static u32 CalculateChecksumI4(const u8* data, int length);
    // XOR of the indexes of the odd-parity bytes times 16, plus four parities of the XOR of all
    // bytes (bits 0,1,5,6,7 / 1,3,4,7 / 0,1,2,4,6 / 0,2,3,5), over the 4-byte groups.
    static u32 mphalnand_ECCCalculate(const u8* data, u32 length);

protected:
    bool PartitionUsed(int i) const { return m_fs_start[i] < m_prog_blocks && m_fs_blocks[i] != 0; }
    // The chunk codes of a page in device byte order.
    void PageCodesWrite(u8* page) const;
    // Names the image bytes the header copies take (ReplacedImagePages) for `chunks` codes a
    // page; 1 after error 553 when the host has no memory for the ranges.
    int ReplacedRangesSet(u32 chunks);
    // Whether socket s's list names block b.
    bool Listed(int s, u32 b) const;

    ReservedArea m_rba;  // for the layout checks only
    int m_last_table_page = -1;
    u8* m_BadBlockInfo_p = nullptr;
    u32 m_dwNumHeaderCpy = 4;
    u32 m_dwMaxBBallowedWithinHeaderArea = 0;
    u32 m_dwBootCodeBlocks = 1;
    u32 m_dwBootCodeCopies = 4;
    u32 m_dwImageFSStartBlock = 16;
    u32 m_fs_start[kMaxPartitions] = {};
    u32 m_fs_blocks[kMaxPartitions] = {};
    i32 m_fs_bb_max[kMaxPartitions] = {};
    u32 m_boot_spare = 0;
    u32 m_prog_blocks = 0;  // N
    SocketPageBuffers m_hdr_page;
    SocketPageBuffers m_bitmap_page;
    SocketPageBuffers m_ecc_page;
    BBHostBuffer m_replaced;  // the ImagePages of ReplacedRangesSet
};
