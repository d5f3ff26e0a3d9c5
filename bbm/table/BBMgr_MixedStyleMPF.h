// "Mixed style Multiple Partition": up to 16 partitions from the "QMP" keys, each in one of four
// styles: 0 one to one (a page of a block bad on a socket is not programmed there), 1 skipped from
// the partition's start up, 2 placed top-down from the partition's end over the bad blocks with
// its data in the top Length blocks, 3 one to one. Every data block of a style-2 or style-3
// partition carries in its first pages a copy of each socket's bad-block map: 528-byte chunks of
// 2048 two-bit entries, the signature "Bbt0" (in the copy of the device's last block) or "1tbB" at
// chunk 0's bytes 514-517, chunk 1's byte 512 = 0x01, and the chunk's Reed-Solomon parity
// (BbMapReedSolomonEcc) at 518-527; those bytes of the image's pages are named as replaced, so
// an image with data there is refused. While the host programs or erases, image block 0 and the
// last map block exchange places, so the map goes first. At power-up the copies of the first
// map partition are read back (BBMARK_TABLE).
#pragma once

#include <cstdint>
#include <memory>

#include "bbm/BBHostBuffer.h"
#include "bbm/BadBlockMgr.h"
#include "bbm/SocketPageBuffers.h"
#include "bbm/skip/QMPPartitionInfo.h"

class BBMgr_MixedStyleMPF : public BadBlockMgr {
public:
    explicit BBMgr_MixedStyleMPF(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    static constexpr u32 kPartitions = QMPPartitionInfo::kPartitions;
    // FindPartition's answer for a block in no partition.
    static constexpr u32 kNoPartition = kPartitions;
    // A map chunk: 512 entry bytes (2048 blocks), 2 image bytes, the signature, 10 parity bytes.
    static constexpr u32 kChunkBytes = 528;
    static constexpr u32 kChunkBlocks = 2048;
    static constexpr u32 kSignatureAt = 514;
    static constexpr u32 kParityAt = 518;
    // Map pages the read-back can account for on one socket.
    static constexpr u32 kMaxMapPages = 64;

    enum Style : u32 { STYLE_NONE = 0, STYLE_SKIP = 1, STYLE_MAP_SKIP = 2, STYLE_MAP_NONE = 3 };

    int Initialize() override;
    // An image block in no partition's data: 0xFFFFFFFF (no device block) on every socket.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    int PageDataGetRead(u32 blk, u32 page, u8*& buf, ImagePageInfo& info) override;
    int BadBlocksReadNotify() override;
    int BBMDisturbBlankCheck() override;
    int BB_QueryStyle() override;
    int BB_InitialHandleBBMark() override;
    int BB_TableQueryPage(int n, int& blk, int& page) override;
    int BB_TableAnalyzeResult(int n, u16** data) override;
    int BB_TableGetNumPages() override;
    int BB_GetBadBlockInfo(u8* badBlockInfo) override;
    ~BBMgr_MixedStyleMPF() override;
    // Slot 40: per socket, block blk placed top-down from `top` over the socket's bad blocks; a
    // result past the device on a socket in the run is error 40.
    virtual int Skip_Rev(u32 blk, u32* dev, u32 top);

    // Index of the used partition whose data image block b is, or kNoPartition.
    u32 FindPartition(u32 b) const;
    // Start set and Length neither 0 nor 0xFFFFFFFF.
    bool IsPartitionUsed(u32 i) const;

protected:
    // Where a partition's data lie: a style-2 partition's fill its top Length blocks, which the
    // image holds at the same place of the partition's image range unless the partition is packed
    // (the image then holds its data alone).
    struct DataRange {
        int64_t image;   // first image block of the data
        int64_t device;  // the device block (before bad blocks) it stands for
    };
    DataRange PartitionData(u32 i) const;
    // The device block (before bad blocks) that image block b of partition i stands for.
    u32 DeviceBlock(u32 i, u32 b) const;
    // Image block blk as it is programmed: block 0 and the last map block exchanged while the
    // host programs or erases.
    u32 Exchanged(u32 blk);
    bool Exchanging();
    // Socket index s's map for map page `page` of the copy in block d into its page buffer.
    void BuildMapPage(int s, u32 d, u32 page);
    // Whether image block b, which lies in no partition's data, is also outside every
    // partition's image range and holds data (a byte other than 0xFF): then error 41 naming the
    // block is raised, as those data would be lost.
    bool UnplacedBlockRefused(u32 b);
    // The first used partition of style 2 or 3, or kNoPartition.
    u32 FirstMapPartition() const;
    // Whether image block b is the data of a style-2 or style-3 partition (it carries a map copy).
    bool IsMapBlock(u32 b) const;
    // Whether BuildMapPage writes page byte `at` (main then spare bytes) of the image page.
    bool MapWritesByte(u32 at) const;
    // Names the bytes the map writes over the first map pages of the mapBlocks map blocks as
    // replaced image bytes (ImagePageBytesReplacedSet); 1 after error 553 without memory.
    int MapBytesName(u32 mapBlocks);
    // Chunks of a page, and the first block the map page's chunk c stands for.
    u32 Chunks() const { return m_fullpage_sz_bytes / kChunkBytes; }
    u64 ChunkFirstBlock(u32 page, u32 c) const
    {
        return static_cast<u64>(page) * m_mainarea_sz_bytes * 4 + static_cast<u64>(kChunkBlocks) * c;
    }

    QMPPartitionInfo m_qmp;
    u32 m_image_start[kPartitions] = {};
    u32 m_style[kPartitions] = {};
    u32 m_maxBB[kPartitions] = {};
    bool m_no_padding[kPartitions] = {};

    // The image bytes the map copies take: each map block's runs of map bytes, its map pages.
    std::unique_ptr<ImagePages[]> m_replaced;
    SocketPageBuffers m_table_page;
    BBHostBuffer m_scratch_page;
    u8* m_BadBlockInfo_p = nullptr;
    u32 m_BBTablepagesPerBlock = 0;
    u32 m_BBTablepages = 0;
    int m_table_read[kNumSockets] = {-1, -1, -1, -1};
    // Map pages read back intact on each socket, bit p for page p.
    u64 m_pages_intact[kNumSockets] = {};
    int m_BBMapBlock = -1;
    // Image block 0 lies in a partition (the exchange needs it).
    bool m_block0_placed = false;
    u16 m_bbmarkmask = 0xFF00;
    int m_disturb = -1;
};
