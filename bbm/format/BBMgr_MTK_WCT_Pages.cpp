// BBMgr_MTK_WCT, the page stage: the boot map, the partition pages of each mode (wide list page,
// FOTA super block, extended header), the map pages, the FMD4 pattern pages and the FMD5
// mapping-table pages, each built per socket on a copy of the image page with fresh spare codes.
#include <cstring>

#include "bbm/format/BBMgr_MTK_WCT.h"
#include "platform/dbg.h"

namespace {

void PutLE32(u8* at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<u8>(v >> (8 * i));
}

}  // namespace

void BBMgr_MTK_WCT::MakeListPage(u8* page, const u32* T) const
{
    static constexpr u8 kEnfb[4] = {'E', 'N', 'F', 'B'};
    static constexpr u8 kResb[4] = {'R', 'E', 'S', 'B'};
    const u32 C = m_num_code_partitions;
    const u32 mode = Mode();
    const u32 e = mode == 3 ? 1 : 2;
    u32 limit = C;
    u32 n = mode == 3 ? C - 1 : C - 2;
    if (mode == 1 && C > 0 && (m_dwPartitionAttribute[C - 1] & 0x10u) != 0) {
        limit = C - 1;
        n = C - 3;
    }
    for (u32 i = e; i < e + MtkLayout::kListEntries; ++i) {
        const u32 k = i - e;
        const u32 v = i < limit && !(mode == 1 && k == 0) ? Entry(T, m_dwPartitionStartBlock[i]) : 0;
        PutLE32(page + 16 * k + 8, v);
        if ((m_dwPartitionAttribute[i] & 0x08u) != 0)
            PutLE32(page + 8, v);
        if ((m_dwPartitionAttribute[i] & 0x01u) != 0)
            std::memcpy(page + 16 * k + 12, kEnfb, 4);
        else if ((m_dwPartitionAttribute[i] & 0x02u) != 0)
            std::memcpy(page + 16 * k + 12, kResb, 4);
    }
    PutLE32(page + 160, n);
}

void BBMgr_MTK_WCT::MakeSpacePage(u8* page, const u32* T) const
{
    // The range page of the FOTA super block: mode 2 from partition 3 on, mode 1 from partition 4
    // on; a U-Image last code partition has the slot at 128 of its own.
    const u32 C = m_num_code_partitions;
    const bool oneMode = Mode() == 1;
    const u32 firstIdx = oneMode ? 3 : 2;
    const bool uImage = oneMode && C > 0 && (m_dwPartitionAttribute[C - 1] & 0x10u) != 0;
    const u32 limit = uImage ? C - 1 : C;
    PutLE32(page + 4, oneMode ? (uImage ? C - 4 : C - 3) : C - 2);
    for (u32 j = 0; j < 14; ++j) {
        const u32 i = firstIdx + j;
        u8* const at = page + (j < 10 ? 8 + 12 * j : 144 + 12 * (j - 10));
        u32 first = 0, last = 0, end = 0;
        if (i < limit && i < MtkLayout::kMaxPartitions) {
            first = Entry(T, m_dwPartitionStartBlock[i]);
            last = Entry(T, static_cast<u64>(m_dwPartitionStartBlock[i]) + m_dwPartitionSize[i] - 1);
            end = m_dwPartitionMaxblocks[i] != 0 ? first + m_dwPartitionMaxblocks[i] - 1 : last;
        }
        PutLE32(at, first);
        PutLE32(at + 4, last);
        PutLE32(at + 8, end);
    }
    std::memset(page + 128, 0xFF, 16);
    if (uImage) {
        const u32 i = C - 1;
        PutLE32(page + 128, Entry(T, m_dwPartitionStartBlock[i]));
        PutLE32(page + 132, Entry(T, static_cast<u64>(m_dwPartitionStartBlock[i]) + m_dwPartitionSize[i] - 1));
    }
    std::memset(page + 192, 0x00, 76);
    PutLE32(page + 268, MtkLayout::FotaRangeChecksum(page));
}

bool BBMgr_MTK_WCT::IsMapPage(u32 blk, u32 pg, u32 from) const
{
    const u32 perPage = m_mainarea_sz_bytes / 4;
    for (u32 i = from; i < m_num_code_partitions; ++i) {
        if (m_dwPartitionStartBlock[i] != blk || (m_dwPartitionAttribute[i] & 0x01u) == 0)
            continue;
        const bool fromPage1 = Mode() == 1 && (m_dwPartitionAttribute[i] & 0x20u) != 0;
        if (fromPage1 && pg == 0)
            continue;
        u32 count = 0;
        if (MtkLayout::MapPageEntries(fromPage1 ? pg - 1 : pg, perPage, m_dwPartitionSize[i], &count))
            return true;
    }
    return false;
}

bool BBMgr_MTK_WCT::MakeMapPages(u8* page, const u32* T, u32 blk, u32 pg, u32 from) const
{
    // C' entries a page; a page whose range ends at the partition's size is a full one.
    const u32 perPage = m_mainarea_sz_bytes / 4;
    bool built = false;
    for (u32 i = from; i < m_num_code_partitions; ++i) {
        if (m_dwPartitionStartBlock[i] != blk || (m_dwPartitionAttribute[i] & 0x01u) == 0)
            continue;
        const bool fromPage1 = Mode() == 1 && (m_dwPartitionAttribute[i] & 0x20u) != 0;
        if (fromPage1 && pg == 0)
            continue;
        const u32 q = fromPage1 ? pg - 1 : pg;
        u32 count = 0;
        if (!MtkLayout::MapPageEntries(q, perPage, m_dwPartitionSize[i], &count))
            continue;
        const u64 first = static_cast<u64>(blk) + 1 + static_cast<u64>(q) * perPage;
        for (u32 k = 0; k < count; ++k)
            PutLE32(page + 4 * k, Entry(T, first + k));
        built = true;
    }
    return built;
}

u8* BBMgr_MTK_WCT::BeginPage(int s, const u8* src)
{
    u8* const page = m_tables.pages[s];
    std::memcpy(page, src, m_page_sz_bytes);
    SwapBuff(page, m_page_sz_bytes);
    return page;
}

void BBMgr_MTK_WCT::EndPage(int s, bool spare, bool isPattern, u32 value, u8** buf)
{
    u8* const page = m_tables.pages[s];
    if (spare) {
        MtkLayout::SpareOptions options;
        options.largeByBytes = true;
        options.allSectorsOnPattern = true;
        options.patternValue = !Fmd5();
        if (m_dwECCVersion == 2)
            MtkLayout::SetSpareAreaValuesVer2(*this, page, page + m_mainarea_sz_bytes, isPattern, options);
        else
            MtkLayout::SetSpareAreaValues(*this, page, page + m_mainarea_sz_bytes, isPattern, value, options);
    }
    SwapBuff(page, m_page_sz_bytes);
    buf[s] = page;
}

int BBMgr_MTK_WCT::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    const int r = BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    if (r != 0)
        return r;
    const u8* const image = buf[0];
    const u32 C = m_num_code_partitions;
    const u32 M = Mode();
    const u32 H = m_dwHeaderBlocks;
    const u32 lastPage = m_pages_per_blk - 1;
    const u32 mainBytes = m_mainarea_sz_bytes;
    // The FOTA super block's block: partition 2 in mode 2, partition 3 in mode 1.
    const u32 fotaIdx = M == 2 ? 1 : 2;
    const bool fota = (M == 2 || M == 1) && C > fotaIdx && blk == m_dwPartitionStartBlock[fotaIdx] && page < 3;
    enum Kind { kNone, kBootMap, kList, kHeader, kSpace, kExHeader, kMap, kPattern, kMappingTable } kind = kNone;
    u32 region = 0;
    if (blk == H && page == 0) {
        kind = kBootMap;
    } else if (blk < m_FS_Start_L) {
        const u32 q = mainBytes != 0 ? m_ex_addr / mainBytes : 0;
        // The pages that hold the header's first byte and the byte behind its end.
        const u32 q2 = mainBytes != 0 ? (m_ex_addr + kExHeaderBytes) / mainBytes : 0;
        if (M == 3 && C > 1 && blk == m_dwPartitionStartBlock[1] && page == lastPage)
            kind = kList;
        else if (M == 1 && (blk == m_ex_header0 || blk == m_ex_header1) && (page == q || page == q2))
            kind = kExHeader;
        else if (fota)
            kind = page == 0 ? kHeader : page == 1 ? kSpace : kList;
        else if (M != 0 && IsMapPage(blk, page, M == 3 ? 2 : M == 2 ? 3 : 4))
            kind = kMap;
    } else if (M != 1) {
        if (m_parts.fsExist && MtkLayout::PatternPageOf(m_parts, blk, page, &region))
            kind = kPattern;
    } else {
        for (u32 k = 0; k < m_logical_remap_blk.size(); ++k)
            if (m_logical_remap_blk[k].log_blk_num == blk &&
                static_cast<u64>(page) * mainBytes < m_logical_remap_blk[k].mapping_table_size) {
                kind = kMappingTable;
                region = k;
                break;
            }
    }
    if (kind == kNone) {
        m_tables.DropUnplaced(blk, m_dev_blocks, mode, buf);
        return 0;
    }
    if (kind == kBootMap)
        dbgprintf("blk == 0 &&  page_num == 0\n");
    if (kind == kMappingTable)
        dbgprintf("block_num = %d page_num = %d is m_logical_remap_blk[%d].log_blk_num\n", static_cast<int>(blk),
                  static_cast<int>(page), static_cast<int>(region));
    mode = DATA_MODE_PER_DUT;
    for (int s = 0; s < kNumSockets; ++s) {
        const u32* const T = TableMap(s);
        u8* const out = BeginPage(s, kind == kPattern ? m_pattern_data.data() : image);
        switch (kind) {
        case kBootMap: {
            // The boot map always carries device blocks; mode 1 updates word 24 of each unit by
            // the extended header's checksum.
            const u32 part2 = C > 1 ? m_dwPartitionStartBlock[1] : 0;
            MtkLayout::WriteBootMap(out, m_tables.maps[s] + H, part2 > H ? part2 - H : 0);
            if (M == 1) {
                const u32 x = ExHeaderXor(s);
                for (u32 u = 0; u < MtkLayout::kBootMapUnits; ++u) {
                    u8* const at = out + MtkLayout::kBootMapUnitBytes * u + 24;
                    const u32 v = static_cast<u32>(at[0]) | static_cast<u32>(at[1]) << 8 |
                                  static_cast<u32>(at[2]) << 16 | static_cast<u32>(at[3]) << 24;
                    PutLE32(at, v ^ x);
                }
            }
            EndPage(s, true, false, 0, buf);
            break;
        }
        case kList:
            MakeListPage(out, T);
            EndPage(s, true, false, 0, buf);
            break;
        case kHeader:
            MtkLayout::WriteFotaHeader(out);
            EndPage(s, false, false, 0, buf);
            break;
        case kSpace:
            MakeSpacePage(out, T);
            EndPage(s, true, false, 0, buf);
            break;
        case kExHeader: {
            // The part of the 128 bytes that falls into this page.
            const u32 q = m_ex_addr / mainBytes;
            const u32 at = m_ex_addr % mainBytes;
            const u8* const h = m_pExHeader[s].data();
            const u32 first = mainBytes - at < kExHeaderBytes ? mainBytes - at : kExHeaderBytes;
            if (page == q)
                std::memcpy(out + at, h, first);
            else if (first < kExHeaderBytes)
                std::memcpy(out, h + first, kExHeaderBytes - first);
            EndPage(s, true, false, 0, buf);
            break;
        }
        case kMap:
            MakeMapPages(out, T, blk, page, M == 3 ? 2 : M == 2 ? 3 : 4);
            EndPage(s, true, false, 0, buf);
            break;
        case kPattern: {
            const u32 value = MtkLayout::PatternValue(m_tables.badInRegion[s][region]);
            MtkLayout::WritePatternValue(out, value);
            EndPage(s, true, true, value, buf);
            break;
        }
        case kMappingTable:
            MakeMappingTablePage(out, s, page, region);
            EndPage(s, true, true, 0, buf);
            break;
        case kNone:
            break;
        }
    }
    // A socket on which the block is not placed does not get the page: it has no block for it.
    m_tables.DropUnplaced(blk, m_dev_blocks, mode, buf);
    return 0;
}
