// "MTK NAND FDM 4.5": the FDM 4.5 form of the FDM 4.x layout (MtkLayout). Each partition has a
// fifth setting, "Max blocks": the file system's logical blocks, or for a code partition the
// device blocks reserved for it. "Feature set" bit 0 set gives the FDM 4.x partition list (with
// RESB markers besides ENFB); bit 0 clear puts the FOTA super block (header, partition ranges
// with their sum, partition list) into pages 0-2 of partition 2's first block and places the
// code partitions from the first one with a reserved span on, each behind the span of the one in
// front. "Version" 2 gives the changed pages the version-2 spare codes instead of the sector
// codes and checksum. Boot map, map pages, pattern pages, region walk and file-system budget are
// those of the FDM 4.x layout; image blocks left unplaced on a socket are not programmed there.
#pragma once

#include "bbm/format/MtkLayout.h"
#include "bbm/skip/BBMgr_Qualcomm.h"

class BBMgr_MTK_FDM45 : public BBMgr_Qualcomm {
public:
    BBMgr_MTK_FDM45(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The 80 partition settings, "Version" and "Feature set", the tables and the host's block
    // selection.
    int Initialize() override;
    using BBMgr_Qualcomm::BlockNumTranslate;
    // dev[s] = the socket's map entry; 0xFFFFFFFF (no device block) where it leaves blk unplaced.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // Device blocks minus the maximum of bad blocks.
    u32 NumBlocksProgGet() override;
    // The boot map, the partition list or the FOTA super block, the map pages and the pattern
    // pages, per socket.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, the file-system budget per socket, then the block maps.
    int BadBlocksReadNotify() override;
    ~BBMgr_MTK_FDM45() override;

private:
    // Finishes socket s's changed page: the spare area of the version in force, pointer.
    void SocketPageDone(int s, bool isPattern, u32 value, u8** buf);

    MtkLayout::Partitions m_parts;
    u32 m_dwVersion = 0;  // "Version"
    u32 m_Feature = 0;    // "Feature set"
    MtkLayout::Tables m_tables;
};
