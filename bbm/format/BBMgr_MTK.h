// "MTK File Trans format": reproduces an FDM 4.x flash layout per socket. The code partitions in
// front of the file-system partition skip bad blocks counted from block 0; block 0 page 0 gets the
// boot map, the last page of partition 2's first block the partition list, the first block of
// every code partition marked for it its map pages; the file-system area is spread over 256-block
// regions by the position table the image carries, each region's pattern page recording its
// unusable blocks. Every page changed gets fresh sector codes and the spare checksum; all others
// are programmed as the image holds them. Image blocks the maps leave unplaced on a socket have
// no device block there and are not programmed on it.
#pragma once

#include "bbm/format/MtkLayout.h"
#include "bbm/skip/BBMgr_Qualcomm.h"

class BBMgr_MTK : public BBMgr_Qualcomm {
public:
    BBMgr_MTK(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The 64 partition settings, the tables and the host's block selection.
    int Initialize() override;
    using BBMgr_Qualcomm::BlockNumTranslate;
    // dev[s] = the socket's map entry; 0xFFFFFFFF (no device block) where it leaves img unplaced.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // Device blocks minus the maximum of bad blocks.
    u32 NumBlocksProgGet() override;
    // The boot map, the partition list, the map pages and the pattern pages, per socket.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, the file-system budget per socket, then the block maps.
    int BadBlocksReadNotify() override;
    ~BBMgr_MTK() override;

    // Every socket's block map and region counters, from its bad blocks and the position table;
    // a socket whose map cannot be completed is failed (in rejected: failed already). Answers 1
    // when no socket is left.
    int MapBlocks(u8 rejected);

protected:
    // Finishes socket s's changed page: spare codes, pointer.
    void SocketPageDone(int s, bool isPattern, u32 value, u8** buf);

    MtkLayout::Partitions m_parts;
    MtkLayout::Tables m_tables;  // block maps, page buffers, region counters, working storage
};
