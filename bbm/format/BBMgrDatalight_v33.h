// "Datalight FlashFX Pro 3.3": the top R = m_blk_bad_max + 2 blocks of every device are a
// reserved area. Two of them are header blocks (the highest good ones); the others replace the
// bad blocks of the data area on their socket, from below the header blocks down. Image block
// image blocks - 2 carries each socket's header (DatalightBbmHeader, CRC-32 at offset 44) in its
// first pages on the lower header block; the higher one is only named in the header. The image's
// top m_blk_bad_max blocks are not programmed.
//
// Header, little-endian: "dBBM5.00", serial number, 12, pages per block, log2 of the main bytes,
// 0, R (16 bits), 0, client blocks, R, 1, the second header block (24 bits), 0, 0, the CRC, then
// R entries for blocks D - 1 downward: kind (bits 28-31; 0 = replaces the data block named, or a
// bad reserved block itself, 1 = a header block) and block number (bits 0-27), 0xFFFFFFFF unused.
// 16-bit devices take it with the bytes of every word exchanged. The header pages' main areas
// are the header's (0xFF behind it), so the image must hold 0xFF there (ReplacedImagePages).
#pragma once

#include "bbm/BadBlockMgr.h"
#include "bbm/SocketPageBuffers.h"

class BBMgrDatalight_v33 : public BadBlockMgr {
public:
    BBMgrDatalight_v33(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The reserved area from "BB: max allowed", the serial number, the buffers; the image's top
    // m_blk_bad_max blocks deselected (the header's image block kept).
    int Initialize() override;
    // The header's image block to each socket's header block; a bad data block to its
    // replacement, every other block to itself.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // The image blocks.
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    // The header's pages per socket: the image page with the header bytes as its main area.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, the header blocks and replacements per socket, then BMPBufferGenerate.
    int BadBlocksReadNotify() override;
    // Does nothing.
    void NewImageDataNotify() override;
    ~BBMgrDatalight_v33() override;

    // Every socket's header with its CRC-32, in device byte order. Answers 0, or 1 after an error.
    virtual int BMPBufferGenerate();

protected:
    // The image block of the header.
    u32 HeaderImageBlock() const { return m_img_blocks - 2; }
    // Whether page `page` of image block blk carries header bytes.
    bool IsHeaderPage(u32 blk, u32 page) const
    {
        return blk == HeaderImageBlock() && page <= m_HeaderSize / m_mainarea_sz_bytes;
    }
    // Bytes per page, main and spare.
    u32 PageBytes() const { return m_page_sz_bytes; }
    // Adds the spare bytes first..first + count - 1 (device byte order) of the header pages to the
    // image bytes named as the scheme's (ReplacedImagePages), as the runs they form in the
    // image's byte order.
    void HeaderSpareReplacedAdd(u32 first, u32 count);

    u32 m_HeaderSize = 0;
    SocketPageBuffers m_HeaderBuf;      // header bytes + one page, per socket
    SocketPageBuffers m_HeaderPageBuf;  // the header page handed out, per socket
    u32 m_ReservedAreaBlocks = 0;
    u32 m_SerialNumber = 0;
    u32 m_HeaderPhyBlock[kNumSockets];
    u32 m_HeaderPhyBlockNext[kNumSockets];
    // The header pages' main area, then spare runs: a device range forms at most three runs in
    // the image's order, and a derived scheme adds two ranges.
    static constexpr u32 kMaxReplaced = 7;
    ImagePages m_replaced[kMaxReplaced] = {};
    u32 m_replaced_cnt = 0;

private:
    // Socket s's header blocks and replacements; the failure line, or "".
    std::string SocketLayout(int s);
};
