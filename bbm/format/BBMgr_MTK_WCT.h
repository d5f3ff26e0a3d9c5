// "MTK WCT/SE2/CS5 Style": the most general form of the MediaTek layout. The image begins with
// header blocks that are not programmed; the code partitions skip bad blocks from the first
// device block (or, in mode 2, from the first partition with reserved blocks on, each in its
// reserved span); "Feature set" mode 3 puts the wide partition list into the last page of
// partition 2's first block, mode 2 the FOTA super block into its pages 0-2, mode 1 the FOTA
// super block into partition 3 and an extended header into two header blocks, mode 0 nothing.
// The file-system area is either FMD4 (256-block regions placed by the image's position table,
// each with a pattern page made from the image's template) or FMD5 (the image's block table for
// the code area, and regions whose headers list data, reserved and mapping-table blocks; bad
// data blocks are replaced from reserved blocks of their group, the replacements written into
// the mapping-table pages). Under FMD5 every table carries block-table indexes. Image blocks a
// socket's map leaves unplaced have no device block there and are not programmed on it.
#pragma once

#include <string>
#include <vector>

#include "bbm/format/MtkLayout.h"
#include "bbm/skip/BBMgr_Qualcomm.h"

class BBMgr_MTK_WCT : public BBMgr_Qualcomm {
public:
    BBMgr_MTK_WCT(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    static constexpr u32 kFmd5 = 0x500;   // "FMD Version" of the FMD5 file-system format
    static constexpr u32 kExHeaderBytes = 128;
    static constexpr u32 kRegionHeaderBytes = 48;

    // The settings (all optional, preset to 0), the layout checks, the tables and the host's block
    // selection; with FMD5 the region walk of the image.
    int Initialize() override;
    using BBMgr_Qualcomm::BlockNumTranslate;
    // dev[s] = the socket's map entry; 0xFFFFFFFF (no device block) where it leaves blk unplaced.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // Device blocks minus the maximum of bad blocks.
    u32 NumBlocksProgGet() override;
    // Boot map, partition pages, extended header, map pages, pattern and mapping-table pages.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, the FMD4 file-system budget, the socket maps, the extended headers.
    int BadBlocksReadNotify() override;
    ~BBMgr_MTK_WCT() override;

    // One remap record: a replacement of data block j of region `region` from group g.
    struct ReMapRecord {
        u8 region;
        u16 dataIndex;
        u8 group;
        u16 slot;
        u16 nextSlot;
    };
    // Per region of the FMD5 file system: its mapping-table image block and table bytes, and
    // what its header says (read once at Initialize).
    struct RemapRegion {
        u32 log_blk_num;
        u32 mapping_table_size;
        u32 first;  // the region's first image block
        bool firstDisk;
        u32 D, GroupNum, PhysicalBlkNum, DataBlknum, RvdBlkStartAddr, RvdBlkStartLogAddr;
        std::vector<u32> entries;  // (device block << 8) | group
    };

private:
    u32 Mode() const { return m_Feature & 3u; }
    bool Fmd5() const { return m_dwFMDVersion == kFmd5; }
    // The map the tables carry: block-table indexes under FMD5, device blocks under FMD4.
    const u32* TableMap(int s) const { return Fmd5() ? m_dwBlockIndexMap[s] : m_tables.maps[s]; }
    u32 Entry(const u32* T, u64 blk) const { return blk < m_dev_blocks ? T[blk] : MtkLayout::kNoBlock; }

    int ReadSettings();
    int ReadImageWord(u64 offset, u32* value);
    void SelectBlocks();
    int FMD4MapBlocks(u8 rejected);

    // Pages (page: main bytes followed by spare bytes, as built: on 16-bit devices word-swapped).
    void MakeListPage(u8* page, const u32* T) const;
    void MakeSpacePage(u8* page, const u32* T) const;
    // Map pages of the partitions from index `from`; false when (blk, page) is none.
    bool MakeMapPages(u8* page, const u32* T, u32 blk, u32 pg, u32 from) const;
    bool IsMapPage(u32 blk, u32 pg, u32 from) const;
    void SwapBuff(u8* buf, u32 bytes) const;
    // Socket s's page buffer holding src, swapped for the build on 16-bit devices.
    u8* BeginPage(int s, const u8* src);
    // Spare codes (kind data or pattern), swap back, hand out.
    void EndPage(int s, bool spare, bool isPattern, u32 value, u8** buf);

    // ---- FMD5 (BBMgr_MTK_WCT_FMD5.cpp)
    int MakeFSData();
    int FMD5MapBlocks(u8 rejected);
    // Socket s's maps and remap records; false with text when they cannot be completed.
    bool FMD5MapSocket(int s, std::string& text);
    int ReadRegion(u32 firstBlock, bool firstDisk, RemapRegion& region);
    // The block table as far as the image holds it (at most one entry per device block), read
    // once; GetBlkDataInFile(k) is entry k.
    int ReadBlockTable();
    u32 GetBlkDataInFile(u32 k) const { return m_blockTable[k]; }
    int GetExtBlkData(u8* buffer);
    int MakeExHeaderPage();
    void MakeMappingTablePage(u8* page, int s, u32 pg, u32 r) const;
    u32 ExHeaderXor(int s) const;
    // The disks of the file system: first image block and blocks.
    u32 DiskCount() const;
    void Disk(u32 d, u32* start, u32* blocks) const;

    // Settings
    u32 m_dwPartitionStartBlock[MtkLayout::kMaxPartitions] = {};
    u32 m_dwPartitionSize[MtkLayout::kMaxPartitions] = {};
    u32 m_dwPartitionAttribute[MtkLayout::kMaxPartitions] = {};
    u32 m_dwPartitionMaxblocks[MtkLayout::kMaxPartitions] = {};
    u32 m_dwECCVersion = 0;
    u32 m_dwFMDVersion = 0;
    u32 m_Feature = 0;
    u32 m_max_partitions = 0;
    u32 m_num_code_partitions = 0;
    u32 m_num_fs_partitions = 0;
    u32 m_dwMapTableOffset = 0;
    u32 m_FS_Start_L = 0;
    u32 m_FS_Start_P = 0;
    u32 m_dwFSPhysBlocks = 0;
    u16 m_region_num = 0;
    u32 m_logical_blk_num = 0;
    u32 m_dwHeaderBlocks = 0;
    bool m_bFSExist = false;
    u16 m_ex_header0 = 0;
    u16 m_ex_header1 = 0;
    u32 m_ex_addr = 0;

    MtkLayout::Partitions m_parts;  // the layout kit's view: code area and FMD4 file system
    MtkLayout::Tables m_tables;     // block maps, page buffers, region counters, working storage
    std::vector<u8> m_pattern_data; // FMD4: the pattern page template

    // FMD5
    u32* m_dwBlockIndexMap[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};  // host memory
    std::vector<ReMapRecord> m_pReMapRecord[kNumSockets];
    std::vector<RemapRegion> m_logical_remap_blk;
    // mode 1: the extended header per socket
    std::vector<u8> m_pExHeader[kNumSockets];
    std::vector<u32> m_blockTable;  // FMD5: the image's block table
    std::vector<u8> m_bad;          // per device block: listed bad on the socket being mapped
};
