// "Skip in Partitions with Table": devices written in block pairs (an even block and the odd block
// after it), a pair used only when both its blocks are good. Partition 0 (the blocks below the
// table partition's start T) is not programmed; partition 1 runs from T to the reserve of free
// blocks at the top. The pages of the first eight blocks of partition 1 carry map records, one per
// even page and its odd partner: each socket's device blocks of the image's pairs, the free pairs
// of the reserve and two counters, every 512-byte sector recoded with its 13-byte BCH code. The
// image must hold 0xFF in the record fields and in the code bytes of the recoded sectors
// (ReplacedImagePages); every other byte of the record pages is the image's.
#pragma once

#include <vector>

#include "bbm/BadBlockMgr.h"
#include "bbm/SocketPageBuffers.h"

class BBMgr_Skip_Partition_Table : public BadBlockMgr {
public:
    BBMgr_Skip_Partition_Table(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Geometry, buffers, settings, the block flags of partition 0, then the base; names the record
    // blocks and the image bytes the records take.
    int Initialize() override;
    // dev[s] = socket s's map entry of the image block (0xFFFFFFFF past the device).
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // min(image blocks, device blocks - free blocks).
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override { return NumBlocksProgGet(); }
    // Record pages of blocks T .. T + 7 per socket; every other page from the image.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base check, then the pair maps and counters of every socket.
    int BadBlocksReadNotify() override;
    ~BBMgr_Skip_Partition_Table() override;

    static constexpr u32 kMainBytes = 4096;
    static constexpr u32 kPagesPerBlock = 128;
    static constexpr u32 kSectorBytes = 512;
    static constexpr u32 kSectors = kMainBytes / kSectorBytes;
    static constexpr u32 kSpareBytesPerSector = 16;  // 3 user bytes, 13 code bytes
    static constexpr u32 kRecordBlocks = 8;
    static constexpr u32 kRecords = 236;
    static constexpr u32 kLastRecord = kRecords - 1;
    static constexpr u32 kMaxFreePairs = 256;  // the reserve list ends at the counters (byte 3284)
    static constexpr u32 kMaxBlocks = 0xFFFF;  // value fields hold 16 bits; FF FF is "no block"
    static constexpr u32 kNoBlock = 0xFFFFFFFFu;

protected:
    void FreeBuffers();
    // Maps one partition (or the reserve) of socket s from image block k and device block d on,
    // skipping every pair with a listed bad block, while k < end; the reserve stops at the first
    // pair past the device and counts its pairs. k and d are left where the walk stopped.
    void MapPairs(int s, u32& k, u32& d, u32 end, bool reserve);
    // The device block of image block blk on socket s (none past the map).
    u32 Mapped(int s, u32 blk) const { return blk < m_dev_blocks ? m_pBlockMap[s][blk] : kNoBlock; }
    // Writes record R's fields of an even or odd page into socket s's page and recodes its sectors.
    void RecordPageBuild(int s, u32 blk, u32 page, u32 record);
    // Names the image's bytes the record pages take: the fields and the code bytes of the
    // recoded sectors of every record page, the reserve list as long as it can be on any socket.
    void ReplacedBytesName();

    u32 m_dwDevPartitionSt[2] = {0, 64};
    u32 m_dwDevPartitionLen[2] = {0, 3776};
    u32 m_data_start = 112;
    u32 m_free_blocks = 208;
    u32* m_pBlockMap[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
    SocketPageBuffers m_table_page;
    u32 m_good_blocks[kNumSockets] = {0, 0, 0, 0};
    u32 m_lost_blocks[kNumSockets] = {0, 0, 0, 0};
    u32 m_free_pairs[kNumSockets] = {0, 0, 0, 0};
    // The byte ranges of ReplacedBytesName (several thousand: one set per record page).
    std::vector<ImagePages> m_replaced;
};
