// BBMgr_MTK_WCT, the FMD5 stage: the image's block table for the code area, the regions its
// headers describe, their replacements from reserved blocks, the mapping-table pages and the
// extended header of mode 1.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "bbm/format/BBMgr_MTK_WCT.h"
#include "include/AlgError.h"
#include "include/HostData.h"
#include "platform/dbg.h"

namespace {

void PutLE16(u8* at, u32 v)
{
    at[0] = static_cast<u8>(v);
    at[1] = static_cast<u8>(v >> 8);
}

void PutLE32(u8* at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<u8>(v >> (8 * i));
}

u32 GetLE32(const u8* at)
{
    return static_cast<u32>(at[0]) | static_cast<u32>(at[1]) << 8 | static_cast<u32>(at[2]) << 16 |
           static_cast<u32>(at[3]) << 24;
}

constexpr u32 kMaxRegions = 256;  // the remap record holds an 8-bit region number
constexpr u32 kMaxGroups = 256;

}  // namespace

u32 BBMgr_MTK_WCT::DiskCount() const
{
    return m_num_fs_partitions;
}

void BBMgr_MTK_WCT::Disk(u32 d, u32* start, u32* blocks) const
{
    *start = m_dwPartitionStartBlock[m_num_code_partitions + d];
    *blocks = m_dwPartitionSize[m_num_code_partitions + d];
}

int BBMgr_MTK_WCT::ReadBlockTable()
{
    // Entry k lies at main-data offset x = "Map Table Offset" + 4 + 4k: image byte x plus one
    // spare area for every full main page in front of it. The table ends where the image does.
    const u32 M = m_mainarea_sz_bytes;
    const u64 first = static_cast<u64>(m_dwMapTableOffset) + 4;
    std::vector<u8> bytes;
    try {
        bytes.assign(4ull * m_dev_blocks, 0);
        m_blockTable.clear();
        m_blockTable.reserve(m_dev_blocks);
    } catch (const std::bad_alloc&) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, kNoMemoryText);
        return 1;
    }
    u32 got = 0;
    while (got < bytes.size()) {
        const u64 x = first + got;
        const u64 at = x + (x / M) * m_spare_sz_bytes;
        const u32 chunk = static_cast<u32>(std::min<u64>(M - x % M, bytes.size() - got));
        if (at + chunk > 0xFFFFFFFFull)
            break;
        ImageBytesReadAsInput(at, chunk);
        const u32 n = ImageBufCopy(m_flash_api, static_cast<u32>(at), bytes.data() + got, chunk);
        got += n;
        if (n < chunk)
            break;
    }
    SwapBuff(bytes.data(), got & ~3u);
    for (u32 k = 0; k + 4 <= got; k += 4)
        m_blockTable.push_back(GetLE32(bytes.data() + k));
    return 0;
}

int BBMgr_MTK_WCT::ReadRegion(u32 firstBlock, bool firstDisk, RemapRegion& region)
{
    const u64 blockBytes = static_cast<u64>(m_page_sz_bytes) * m_pages_per_blk;
    const u64 base = blockBytes * firstBlock;
    u32 h[8] = {};
    for (u32 i = 0; i < 8; ++i)
        if (i != 4 && ReadImageWord(base + 4 * i, &h[i]) != 0)
            return 1;
    region.first = firstBlock;
    region.firstDisk = firstDisk;
    region.D = h[0];
    region.GroupNum = h[1];
    region.PhysicalBlkNum = h[2];
    region.DataBlknum = h[3];
    region.RvdBlkStartAddr = h[5];
    region.RvdBlkStartLogAddr = h[6];
    region.mapping_table_size = h[7];
    // A header the walk can follow: its blocks inside the device, its entries inside its list,
    // groups to divide by, a mapping table inside its block.
    const u64 end = static_cast<u64>(firstBlock) + region.D + 1 + region.DataBlknum;
    if (region.D == 0 || end > m_dev_blocks || region.GroupNum == 0 || region.PhysicalBlkNum > m_dev_blocks ||
        region.DataBlknum > region.PhysicalBlkNum || region.RvdBlkStartAddr > region.PhysicalBlkNum ||
        region.mapping_table_size < 16 ||
        region.mapping_table_size > static_cast<u64>(m_mainarea_sz_bytes) * m_pages_per_blk) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING,
                  AlgFormat("FMD5 region header at image block %u is out of range.", firstBlock).c_str());
        return 1;
    }
    region.log_blk_num = firstBlock + region.D;
    try {
        region.entries.assign(region.PhysicalBlkNum, 0);
    } catch (const std::bad_alloc&) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, kNoMemoryText);
        return 1;
    }
    for (u32 i = 0; i < region.PhysicalBlkNum; ++i)
        if (ReadImageWord(base + kRegionHeaderBytes + 4ull * i, &region.entries[i]) != 0)
            return 1;
    return 0;
}

int BBMgr_MTK_WCT::MakeFSData()
{
    dbgprintf("BBMgr_MTK_WCT: MakeFSData\n");
    dbgprintf("disk_loop = %d\n", static_cast<int>(DiskCount()));
    m_region_num = 0;
    m_logical_remap_blk.clear();
    for (u32 d = 0; d < DiskCount(); ++d) {
        u32 start = 0, blocks = 0;
        Disk(d, &start, &blocks);
        dbgprintf("disk_start = %d, disk_num_blks = %d, \n", static_cast<int>(start), static_cast<int>(blocks));
        for (u64 k = 0; k < blocks;) {
            if (m_logical_remap_blk.size() >= kMaxRegions) {
                ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "FMD5 file system has more than 256 regions.");
                return 1;
            }
            RemapRegion region{};
            if (static_cast<u64>(start) + k >= m_dev_blocks ||
                ReadRegion(static_cast<u32>(start + k), d == 0, region) != 0) {
                if (static_cast<u64>(start) + k >= m_dev_blocks)
                    ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Partition Address exceeds device size.");
                return 1;
            }
            for (u32 b = 0; b < region.D; ++b)
                m_flash_api->SetBlockFlag(kBlockFlagProgram, region.first + b, 0);
            m_flash_api->BlockFlagsCommit();
            m_flash_api->SetBlockFlag(kBlockFlagProgram, region.log_blk_num, 1);
            m_flash_api->BlockFlagsCommit();
            dbgprintf("logical_blk_idx = %d \n", static_cast<int>(k));
            dbgprintf("region_num = %d \n", static_cast<int>(m_logical_remap_blk.size()));
            dbgprintf("m_logical_remap_blk[%d].log_blk_num = %d \n", static_cast<int>(m_logical_remap_blk.size()),
                      static_cast<int>(region.log_blk_num));
            dbgprintf("m_logical_remap_blk[%d].mapping_table_size = %d \n",
                      static_cast<int>(m_logical_remap_blk.size()), static_cast<int>(region.mapping_table_size));
            k += static_cast<u64>(region.D) + region.DataBlknum + 1;
            try {
                m_logical_remap_blk.push_back(std::move(region));
            } catch (const std::bad_alloc&) {
                ALG_RAISE(m_flash_api, ALG_ERR_SETTING, kNoMemoryText);
                return 1;
            }
        }
    }
    m_region_num = static_cast<u16>(m_logical_remap_blk.size());
    dbgprintf("m_region_num = %d \n", static_cast<int>(m_region_num));
    return 0;
}

bool BBMgr_MTK_WCT::FMD5MapSocket(int s, std::string& text)
{
    const u32 D = m_dev_blocks;
    const u32 H = m_dwHeaderBlocks;
    const u32 C = m_num_code_partitions;
    const u32 shown = SocketNumChange(static_cast<u32>(s) + 1);
    u32* const map = m_tables.maps[s];
    u32* const index = m_dwBlockIndexMap[s];
    u8* const used = m_tables.used;
    std::fill(map, map + D, MtkLayout::kNoBlock);
    std::fill(index, index + D, MtkLayout::kNoBlock);
    std::fill(used, used + D, 0);
    std::fill(m_bad.begin(), m_bad.end(), 0);
    const BadBlkTable* const list = m_bad_blk_table[s];
    for (u32 i = 0; list != nullptr && i < ListedCount(s); ++i)
        if (list[i].blk_num < D)
            m_bad[list[i].blk_num] = 1;
    m_pReMapRecord[s].clear();
    const std::string tooMany =
        AlgFormat("Found too many bad blocks on DUT%d, Can not allocate FS remap block \n", static_cast<int>(shown));
    // A device block given to a programmed image block: inside the device and given once.
    auto give = [&](u32 img, u32 dev) {
        map[img] = dev;
        if (m_flash_api->GetBlockFlag(kBlockFlagProgram, img) == 0)
            return true;
        if (dev >= D || used[dev] != 0) {
            text = AlgFormat("Image block %u lands on block %u already given or outside the device, on DUT%u \n", img,
                             dev, shown);
            return false;
        }
        used[dev] = 1;
        return true;
    };

    // Partition 1 skips bad blocks from device block 0.
    for (u32 k = 0; k < m_dwPartitionSize[0] && H + k < D; ++k) {
        const u64 x = SkipTranslateSocket(s, k, 0);
        if (!give(H + k, x < D ? static_cast<u32>(x) : MtkLayout::kNoBlock))
            return false;
        dbgprintf("m_dwBlockMap[%d][%d] = %d \n", s, static_cast<int>(H + k), static_cast<int>(map[H + k]));
    }
    // The block-table position behind partition 1's last block; the table holds at most one
    // entry per device block.
    u32 t = 0;
    if (m_dwPartitionSize[0] != 0 && C > 1) {
        const u32 last = map[H + m_dwPartitionSize[0] - 1];
        const u32 entries = static_cast<u32>(m_blockTable.size());
        u32 k = 0;
        while (k < entries && GetBlkDataInFile(k) != last)
            ++k;
        if (k == entries) {
            text = AlgFormat("Block table holds no entry for block %u, on DUT%u \n", last, shown);
            return false;
        }
        t = k + 1;
    }
    dbgprintf("remap_idx = %d, m_dwPartitionStartBlock[1] = %d, fs_start_blk = %d \n", static_cast<int>(t),
              static_cast<int>(m_dwPartitionStartBlock[1]), static_cast<int>(m_FS_Start_L));
    // Partitions 2.. on the table's entries from t on, passing the bad ones; partitions not in use
    // (Start 0xFFFFFFFF) have no blocks.
    for (u32 i = 1; i < C; ++i) {
        const u32 prev = i - 1;
        if (i >= 2 && m_dwPartitionMaxblocks[prev] != 0) {
            const u32 from = Entry(index, m_dwPartitionStartBlock[prev]);
            if (from == MtkLayout::kNoBlock) {
                text = AlgFormat("Partition %u has no block table entry in front of partition %u, on DUT%u \n", i,
                                 i + 1, shown);
                return false;
            }
            t = from + m_dwPartitionMaxblocks[prev];
        }
        if (static_cast<u64>(m_dwPartitionStartBlock[prev]) + m_dwPartitionSize[prev] == m_dwPartitionStartBlock[3])
            t += 5;
        if (m_dwPartitionStartBlock[i] >= D)
            continue;
        for (u32 k = 0; k < m_dwPartitionSize[i]; ++k) {
            u32 v = 0;
            for (;;) {
                if (t >= m_blockTable.size()) {
                    text = tooMany;
                    return false;
                }
                v = GetBlkDataInFile(t);
                if (v >= D || m_bad[v] == 0)
                    break;
                ++t;
            }
            const u32 b = m_dwPartitionStartBlock[i] + k;
            index[b] = t;
            ++t;
            if (!give(b, v))
                return false;
        }
    }

    if (!m_bFSExist)
        return true;
    u32 n = 0;
    dbgprintf("disk_loop = %d\n", static_cast<int>(DiskCount()));
    for (const RemapRegion& R : m_logical_remap_blk) {
        dbgprintf("Region.GroupNum = %d\n", static_cast<int>(R.GroupNum));
        dbgprintf("PhysicalBlkNum = %d, DataBlknum = %d\n", static_cast<int>(R.PhysicalBlkNum),
                  static_cast<int>(R.DataBlknum));
        dbgprintf("RvdBlkStartLogAddr = %d, RvdBlkStartAddr = %d\n", static_cast<int>(R.RvdBlkStartLogAddr),
                  static_cast<int>(R.RvdBlkStartAddr));
        u32 o[kMaxGroups];
        std::fill(o, o + kMaxGroups, R.RvdBlkStartAddr);
        for (u32 j = 0; j < R.DataBlknum; ++j) {
            const u32 e = R.entries[j];
            u32 dev = e >> 8;
            const u32 g = e & 0xFFu;
            while (dev < D && m_bad[dev] != 0) {
                // The next reserved entry of the group, inside the entry list.
                while (o[g] < R.PhysicalBlkNum && (R.entries[o[g]] & 0xFFu) != g)
                    ++o[g];
                if (o[g] >= R.PhysicalBlkNum || m_pReMapRecord[s].size() >= m_blk_bad_max) {
                    text = tooMany;
                    return false;
                }
                dev = R.entries[o[g]] >> 8;
                const u16 slot = static_cast<u16>(o[g] / R.GroupNum);
                m_pReMapRecord[s].push_back(ReMapRecord{static_cast<u8>(n), static_cast<u16>(j), static_cast<u8>(g),
                                                        slot, static_cast<u16>(slot + 1)});
                ++o[g];
            }
            if (R.firstDisk && j == 0 && m_FS_Start_P > dev) {
                text = AlgFormat("FS Image start after %d, on DUT%d, currently %d \n", static_cast<int>(m_FS_Start_P),
                                 static_cast<int>(shown), static_cast<int>(dev));
                return false;
            }
            if (!give(R.log_blk_num + 1 + j, dev))
                return false;
        }
        // The mapping-table block: the highest good group-0 entry above the reserved blocks in use.
        u32 x = R.PhysicalBlkNum - 1;
        dbgprintf("remap_idx = %d  RvdBlkIdx[0]  = %d \n", static_cast<int>(x), static_cast<int>(o[0]));
        for (;;) {
            if (R.PhysicalBlkNum == 0 || o[0] >= x) {
                text = tooMany;
                return false;
            }
            const u32 e = R.entries[x];
            if ((e >> 8) < D && m_bad[e >> 8] != 0) {
                --x;
                continue;
            }
            dbgprintf("physical_blk = %d  \n", static_cast<int>(e >> 8));
            if ((e & 0xFFu) != 0) {
                --x;
                continue;
            }
            if (!give(R.log_blk_num, e >> 8))
                return false;
            break;
        }
        dbgprintf("FS map block : m_dwBlockMap[%d][%d] = %d  \n", s, static_cast<int>(R.log_blk_num),
                  static_cast<int>(map[R.log_blk_num]));
        ++n;
    }
    return true;
}

int BBMgr_MTK_WCT::FMD5MapBlocks(u8 rejected)
{
    dbgprintf("BBMgr_MTK_WCT: FMD5MapBlocks\n");
    int result = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        std::string text;
        if (!FMD5MapSocket(s, text) && ((rejected >> s) & 1u) == 0 && RejectSocket(s, text.c_str()) != 0)
            result = 1;
    }
    return result;
}

int BBMgr_MTK_WCT::GetExtBlkData(u8* buffer)
{
    // The 128 bytes from main-data byte m_ex_addr of block m_ex_header0; a part that crosses into
    // the next page continues at that page's first main byte.
    const u64 blockBytes = static_cast<u64>(m_page_sz_bytes) * m_pages_per_blk;
    const u32 q = m_ex_addr / m_mainarea_sz_bytes;
    const u32 at = m_ex_addr % m_mainarea_sz_bytes;
    const u32 first = std::min(kExHeaderBytes, m_mainarea_sz_bytes - at);
    const u64 base = blockBytes * m_ex_header0 + static_cast<u64>(q) * m_page_sz_bytes;
    if (base + m_page_sz_bytes + kExHeaderBytes > 0xFFFFFFFFull) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETUP, "ImageBufGet Failed");
        return 1;
    }
    if (!IMAGE_BUF_COPY_ALL(m_flash_api, static_cast<u32>(base + at), buffer, first))
        return 1;
    if (first < kExHeaderBytes &&
        !IMAGE_BUF_COPY_ALL(m_flash_api, static_cast<u32>(base + m_page_sz_bytes), buffer + first,
                            kExHeaderBytes - first))
        return 1;
    SwapBuff(buffer, kExHeaderBytes);
    return 0;
}

int BBMgr_MTK_WCT::MakeExHeaderPage()
{
    // Each socket's header with the table values of partition 2's blocks: ten from i0 on (i0 =
    // partition 2's Start when the header block is not block 0), and the last one at 72.
    const u32 L = m_num_code_partitions > 1 ? m_dwPartitionStartBlock[1] + m_dwPartitionSize[1] - 1 : 0;
    const u32 i0 = m_ex_header0 != 0 ? m_dwPartitionStartBlock[1] : 0;
    for (int s = 0; s < kNumSockets; ++s) {
        u8* const h = m_pExHeader[s].data();
        if (GetExtBlkData(h) != 0)
            return 1;
        const u32* const T = TableMap(s);
        for (u32 i = 0; i < 10; ++i)
            if (static_cast<u64>(i0) + i <= L)
                PutLE32(h + 32 + 4 * i, Entry(T, static_cast<u64>(i0) + i));
        PutLE32(h + 72, Entry(T, L));
    }
    return 0;
}

u32 BBMgr_MTK_WCT::ExHeaderXor(int s) const
{
    u32 x = 0;
    const u8* const h = m_pExHeader[s].data();
    for (u32 i = 0; i < kExHeaderBytes / 4; ++i)
        x ^= GetLE32(h + 4 * i);
    return x;
}

void BBMgr_MTK_WCT::MakeMappingTablePage(u8* page, int s, u32 pg, u32 r) const
{
    // Each replaced data block's slot at byte 2j of the table, each group's next slot at
    // mapping_table_size - 16 + 2g; only what falls inside this page is written, later records last.
    const u64 M = m_mainarea_sz_bytes;
    const u64 lo = static_cast<u64>(pg) * M, hi = lo + M;
    const u64 next = static_cast<u64>(m_logical_remap_blk[r].mapping_table_size) - 16;
    for (const ReMapRecord& rec : m_pReMapRecord[s]) {
        if (rec.region != r)
            continue;
        const u64 at = 2ull * rec.dataIndex;
        if (at >= lo && at + 2 <= hi) {
            PutLE16(page + (at - lo), rec.slot);
            dbgprintf("skt = %d, page_num = %d, remap_data_idx = %d, page_data_p = 0x%X%X\n", s,
                      static_cast<int>(pg), static_cast<int>(rec.dataIndex), page[at - lo + 1], page[at - lo]);
        }
        const u64 nat = next + 2ull * rec.group;
        if (next >= lo && next < hi && nat + 2 <= hi) {
            PutLE16(page + (nat - lo), rec.nextSlot);
            dbgprintf("skt = %d, page_num = %d, remap_data_idx = %d, page_data_p = 0x%X%X\n", s,
                      static_cast<int>(pg), static_cast<int>(rec.dataIndex), page[nat - lo + 1], page[nat - lo]);
        }
    }
}
