// "File System style": the last m_blk_bad_max blocks of the device form the reserved block area
// (RBA); each listed bad block of a socket, in list order, takes the next good RBA block from the
// area's start upward (listed RBA blocks too), and page 0 of block 0 carries the socket's map:
//
//   0 .. 7        the image's own first 8 bytes of page 0
//   8 + 4k        entry k of the socket's list: the bad block, then its replacement (16 bits each,
//                 low byte first; on 16-bit devices with job value 8 = 0 high byte first)
//   behind them   0xFF to the page's end, spare area included
//
// The image's page 0 must hold 0xFF from byte 8 on (ReplacedImagePages): the map takes it.
// Block 0 must be good; image blocks below the RBA stand where they are unless they are bad.
#pragma once

#include "bbm/BadBlockMgr.h"
#include "bbm/SocketPageBuffers.h"
#include "bbm/replace/ReservedArea.h"

class BBMgrFS : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Bytes in front of the map's entries in page 0 of block 0 (the image's own).
    static constexpr u32 kMapOffset = 8;
    static constexpr u32 kEntryBytes = 4;
    // Nothing kept, every listed block (those in the RBA too) replaced upward from the RBA start.
    static const ReservedArea::Style kStyle;

    // The base settings, the map buffers, block 0 as the required good block, the RBA and its
    // layout checks, and the user-data size against the room below the RBA.
    int Initialize() override;
    // A listed block to its replacement, any other below the RBA to itself.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // The image blocks below the RBA.
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    // Image pages; page 0 of block 0 per socket with its map from byte 8 on.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    int PageDataGetRead(u32 blk, u32 page, u8*& buf, ImagePageInfo& info) override;
    // The base checks, then the replacements and maps.
    int BadBlocksReadNotify() override;
    ~BBMgrFS() override;

    // Per socket: the failure checks, the replacements and the map; 1 when no socket is left.
    int BMPBufferGenerate();

protected:
    // Entries the map page holds behind the image's bytes.
    u32 MapEntries() const { return m_map_size > kMapOffset ? (m_map_size - kMapOffset) / kEntryBytes : 0; }

    ReservedArea m_rba;
    // Bytes of a map page: the whole page, spare area included.
    u32 m_map_size = 0;
    SocketPageBuffers m_map_page;
    // Page 0 of block 0 as each socket gets it.
    SocketPageBuffers m_page0_buf;
    // The bytes of the image's page 0 the map takes.
    ImagePages m_replaced = {0, 0, 0};
};
