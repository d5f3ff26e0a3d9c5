#include "bbm/format/BBMgr_MTK_WCT.h"

#include <cstdio>
#include <utility>
#include <cstring>
#include <new>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/skip/SocketBlockMaps.h"
#include "include/AlgError.h"
#include "include/HostData.h"
#include "platform/dbg.h"

namespace {

constexpr const char* kPageSizeText =
    "MTK WCT/SE2/CS5 Style needs pages of at least 512 + 16 bytes, with 64 spare bytes on 2048-byte pages";

void PutLE32(u8* at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<u8>(v >> (8 * i));
}

std::string Key(const char* format, u32 n)
{
    char key[64];
    std::snprintf(key, sizeof key, format, static_cast<int>(n));
    return key;
}

}  // namespace

BB_SCHEME(BBMgr_MTK_WCT, "MTK WCT/SE2/CS5 Style", 0xB2, "BBMgr_MTK_WCT")

BBMgr_MTK_WCT::BBMgr_MTK_WCT(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : BBMgr_Qualcomm(p, bbmark_offset)
{
    std::memset(&m_parts, 0, sizeof m_parts);
    dbgprintf("BBMgr_MTK_WCT: ctor\n");
}

BBMgr_MTK_WCT::~BBMgr_MTK_WCT()
{
    dbgprintf("BBMgr_MTK_WCT: dtor\n");
    m_tables.Release(m_flash_api);
    SocketBlockMaps::Release(m_flash_api, m_dwBlockIndexMap);
}

// ---------------------------------------------------------------- Initialize

int BBMgr_MTK_WCT::ReadImageWord(u64 offset, u32* value)
{
    u8 b[4] = {};
    if (offset + 4 > 0xFFFFFFFFull) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETUP, "ImageBufGet Failed");
        return 1;
    }
    if (!IMAGE_BUF_COPY_ALL(m_flash_api, static_cast<u32>(offset), b, 4))
        return 1;
    SwapBuff(b, 4);
    *value = static_cast<u32>(b[0]) | static_cast<u32>(b[1]) << 8 | static_cast<u32>(b[2]) << 16 |
             static_cast<u32>(b[3]) << 24;
    return 0;
}

void BBMgr_MTK_WCT::SwapBuff(u8* buf, u32 bytes) const
{
    if (m_dev_word_size != 2)
        return;
    for (u32 i = 0; i + 1 < bytes; i += 2)
        std::swap(buf[i], buf[i + 1]);
}

int BBMgr_MTK_WCT::ReadSettings()
{
    // Every setting is optional; an absent one keeps its preset 0.
    FlashProgAPI* const api = m_flash_api;
    api->SFValueGet("FMD Version", &m_dwFMDVersion);
    api->SFValueGet("ECC Version", &m_dwECCVersion);
    api->SFValueGet("Feature set", &m_Feature);
    api->SFValueGet("Map Table Offset", &m_dwMapTableOffset);
    dbgprintf("m_Feature = 0x%4X\n", m_Feature);
    dbgprintf("FMD Version = 0x%4X\n", m_dwFMDVersion);
    const u32 mode = Mode();
    // Mode 1 places its file system by FMD5 only; the FMD4 maps of that mode are not defined.
    if (mode == 1 && !Fmd5()) {
        ALG_RAISE(api, ALG_ERR_SETTING, "Format 3 does not use FMD4x \n");
        return 1;
    }
    // The FMD5 pages exist in mode 1 only.
    if (mode != 1 && Fmd5()) {
        ALG_RAISE(api, ALG_ERR_SETTING, "FMD5 needs Feature set mode 1");
        return 1;
    }
    if (mode == 1) {
        u32 blocks = 0;
        api->SFValueGet("Ex-Header Block", &blocks);
        api->SFValueGet("Ex-Header Addr", &m_ex_addr);
        m_ex_header0 = static_cast<u16>(blocks);
        m_ex_header1 = static_cast<u16>(blocks >> 16);
        dbgprintf("m_ex_header0 = 0x%4X\n", m_ex_header0);
        dbgprintf("m_ex_header1 = 0x%4X\n", m_ex_header1);
        dbgprintf("m_ex_addr = 0x%4X\n", m_ex_addr);
    } else {
        api->SFValueGet("FielSystem Start Block", &m_FS_Start_L);
        if (m_FS_Start_L == MtkLayout::kUnusedStart) {
            m_FS_Start_L = m_dev_blocks;
        } else {
            m_bFSExist = true;
            if (ReadImageWord(m_dwMapTableOffset, &m_logical_blk_num) != 0)
                return 1;
            api->SFValueGet("FielSystem Start Physical Block", &m_FS_Start_P);
            api->SFValueGet("FileSystem Physical number of Blocks", &m_dwFSPhysBlocks);
            m_region_num = static_cast<u16>(m_dwFSPhysBlocks / MtkLayout::kRegionBlocks);
        }
    }
    api->SFValueGet("Max Partitions", &m_max_partitions);
    if (m_max_partitions == 0) {
        ALG_RAISE(api, ALG_ERR_SETTING, "Image Error: Number of Partitions set to 0.");
        return 1;
    }
    if (m_max_partitions > MtkLayout::kMaxPartitions) {
        ALG_RAISE(api, ALG_ERR_SETTING, "Image Error: Number of Partitions above 16.");
        return 1;
    }
    if (mode != 1)
        m_num_code_partitions = m_max_partitions;
    bool fsFound = false;
    for (u32 n = 0; n < m_max_partitions; ++n) {
        api->SFValueGet(Key("MTK Partition %d Start", n).c_str(), &m_dwPartitionStartBlock[n]);
        api->SFValueGet(Key("MTK Partition %d Size", n).c_str(), &m_dwPartitionSize[n]);
        api->SFValueGet(Key("MTK Partition %d Attribute", n).c_str(), &m_dwPartitionAttribute[n]);
        api->SFValueGet(Key("MTK Partition %d Max Blks", n).c_str(), &m_dwPartitionMaxblocks[n]);
        if (m_dwPartitionStartBlock[n] > m_dev_blocks && m_dwPartitionStartBlock[n] != MtkLayout::kUnusedStart) {
            ALG_RAISE(api, ALG_ERR_SETTING, "Partition Address exceeds device size.");
            return 1;
        }
        if (mode == 1 && !fsFound && (m_dwPartitionAttribute[n] & 0x04u) != 0) {
            fsFound = true;
            m_num_code_partitions = n;
            m_bFSExist = true;
        }
        dbgprintf("m_dwPartitionMaxblocks[%d] = %4X, MFlash = %X\n", static_cast<int>(n), m_dwPartitionMaxblocks[n],
                  m_dwPartitionAttribute[n] & 1u);
    }
    m_num_fs_partitions = m_max_partitions - m_num_code_partitions;
    m_dwHeaderBlocks = m_dwPartitionStartBlock[0];
    if (mode == 1 && !m_bFSExist)
        m_FS_Start_L = m_dev_blocks;
    else if (mode == 1)
        m_FS_Start_L = m_dwPartitionStartBlock[m_num_code_partitions];
    dbgprintf("max_partitions = %d, m_num_code_partitions = %d, m_num_fs_partitions = %d\n",
              static_cast<int>(m_max_partitions), static_cast<int>(m_num_code_partitions),
              static_cast<int>(m_num_fs_partitions));
    return 0;
}

int BBMgr_MTK_WCT::Initialize()
{
    // The sector codes, the spare fields and the boot map need a whole sector and its spare bytes.
    const bool large = m_mainarea_sz_bytes == MtkLayout::kLargePageWords;
    if (m_mainarea_sz_bytes < MtkLayout::kSectorBytes || m_spare_sz_bytes < (large ? 64u : 16u)) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, kPageSizeText);
        return 1;
    }
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    dbgprintf("BBMgr_MTK_WCT: Initialize\n");
    if (ReadSettings() != 0)
        return 1;
    const u32 C = m_num_code_partitions;
    const u32 H = m_dwHeaderBlocks;
    // The layouts the maps and pages can hold: header blocks, partitions and file system inside
    // the device, the code partitions in front of the file system.
    const char* refusal = nullptr;
    if (H >= m_dev_blocks)
        refusal = "Partition Address exceeds device size.";
    for (u32 i = 0; i < C && refusal == nullptr; ++i)
        if (m_dwPartitionStartBlock[i] != MtkLayout::kUnusedStart &&
            (m_dwPartitionStartBlock[i] < H ||
             static_cast<u64>(m_dwPartitionStartBlock[i]) + m_dwPartitionSize[i] > m_FS_Start_L))
            refusal = "Code partitions must lie between the header blocks and the file system.";
    if (refusal == nullptr && m_bFSExist && !Fmd5() &&
        (static_cast<u64>(m_FS_Start_L) + m_logical_blk_num + m_region_num >= m_dev_blocks ||
         static_cast<u64>(m_FS_Start_P) + static_cast<u64>(MtkLayout::kRegionBlocks) * m_region_num > m_dev_blocks))
        refusal = "File system area exceeds device size.";
    if (refusal != nullptr) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, refusal);
        return 1;
    }

    // The layout kit's view of the code area and the FMD4 file system.
    MtkLayout::Partitions& p = m_parts;
    std::memset(&p, 0, sizeof p);
    p.form = MtkLayout::Form::Wct;
    for (u32 i = 0; i < MtkLayout::kMaxPartitions; ++i) {
        p.start[i] = m_dwPartitionStartBlock[i];
        p.size[i] = m_dwPartitionSize[i];
        p.maxBlocks[i] = m_dwPartitionMaxblocks[i];
        p.codeFlag[i] = i < C ? 1 : 0;
        p.mFlag[i] = m_dwPartitionAttribute[i] & 1u;
    }
    p.codepartNum = C;
    p.headerBlocks = H;
    p.noCode = Mode() == 0;
    p.reservedSpans = Mode() == 2;
    p.fsStart = m_FS_Start_L;
    p.fsExist = m_bFSExist && !Fmd5();
    p.fsDevStart = p.fsExist ? m_FS_Start_P : m_dev_blocks;
    p.regionNum = p.fsExist ? m_region_num : 0;
    p.logicalBlkNum = p.fsExist ? m_logical_blk_num : 0;
    if (p.reservedSpans && MtkLayout::CheckReservedSpans(*this, p) != 0)
        return 1;

    if (m_tables.Allocate(*this, p, kNoMemoryText) != 0)
        return 1;
    if (Fmd5()) {
        if (SocketBlockMaps::Allocate(m_flash_api, m_dwBlockIndexMap, m_dev_blocks) != 0)
            return 1;
        for (u32* map : m_dwBlockIndexMap)
            std::memset(map, 0xFF, static_cast<size_t>(m_dev_blocks) * sizeof(u32));
    }
    // FMD4: the pattern page template, the page that ends at the position table.
    if (p.fsExist && m_pattern_data.empty()) {
        dbgprintf("Make m_pattern_data : %4X\n", m_dwMapTableOffset);
        if (m_dwMapTableOffset < m_page_sz_bytes) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETUP, "ImageBufGet Failed");
            return 1;
        }
        try {
            m_pattern_data.assign(m_page_sz_bytes, 0xFF);
        } catch (const std::bad_alloc&) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, kNoMemoryText);
            return 1;
        }
        if (!IMAGE_BUF_COPY_ALL(m_flash_api, m_dwMapTableOffset - m_page_sz_bytes, m_pattern_data.data(),
                                m_page_sz_bytes))
            return 1;
    }
    SelectBlocks();
    if (Fmd5() && m_bFSExist) {
        dbgprintf("Make MakeFSData\n");
        if (MakeFSData() != 0)
            return 1;
    }
    if (Mode() == 1) {
        try {
            for (std::vector<u8>& h : m_pExHeader)
                h.assign(kExHeaderBytes, 0);
            if (Fmd5())
                for (std::vector<ReMapRecord>& r : m_pReMapRecord)
                    r.reserve(m_blk_bad_max);
        } catch (const std::bad_alloc&) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, kNoMemoryText);
            return 1;
        }
        for (u32 k = 0; k + 1 < C; ++k)
            if ((m_dwPartitionAttribute[k] & 0x10u) != 0) {
                ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "U-Image is not the last code image");
                return 1;
            }
    }
    dbgprintf("end of BBMgr_MTK_WCT: Initialize\n");
    return 0;
}

void BBMgr_MTK_WCT::SelectBlocks()
{
    FlashProgAPI* const api = m_flash_api;
    const u32 D = m_dev_blocks;
    for (u32 b = 0; b < m_dwHeaderBlocks && b < D; ++b) {
        dbgprintf("header_blk = %d does not programmed\n", static_cast<int>(b));
        api->SetBlockFlag(kBlockFlagProgram, b, 0);
    }
    api->BlockFlagsCommit();
    if (m_parts.fsExist) {
        const u32 first = m_parts.PatternImageBlock(0), behind = m_parts.PositionTableBlock();
        for (u32 b = first; b < behind; ++b) {
            dbgprintf("pattern block %d programmed\n", static_cast<int>(b));
            api->SetBlockFlag(kBlockFlagProgram, b, 1);
        }
        api->BlockFlagsCommit();
        for (u32 b = behind; b < D; ++b)
            api->SetBlockFlag(kBlockFlagProgram, b, 0);
        api->BlockFlagsCommit();
        // The pattern blocks are the last the host programs.
        LayoutImageBlocksSet(m_region_num != 0 ? first : behind, behind);
    }
    const u32 C = m_num_code_partitions;
    for (u32 k = 0; k < C; ++k) {
        const u32 start = m_dwPartitionStartBlock[k];
        if (start >= D)
            continue;
        dbgprintf("m_dwPartitionStartBlock %d programmed\n", static_cast<int>(k));
        api->SetBlockFlag(kBlockFlagProgram, start, 1);
        const u64 end = static_cast<u64>(start) + m_dwPartitionSize[k];
        const u32 next = k + 1 < C && m_dwPartitionStartBlock[k + 1] < D ? m_dwPartitionStartBlock[k + 1] : m_FS_Start_L;
        dbgprintf("part_end = %d ~ next_st = %d does not programmed\n", static_cast<int>(end), static_cast<int>(next));
        for (u64 b = end; b < next && b < D; ++b)
            api->SetBlockFlag(kBlockFlagProgram, static_cast<u32>(b), 0);
        api->BlockFlagsCommit();
    }
}

// ---------------------------------------------------------------- blocks

int BBMgr_MTK_WCT::BlockNumTranslate(u32 blk, u32* dev)
{
    if (blk >= m_dev_blocks) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    m_tables.Translate(blk, m_dev_blocks, dev);
    return 0;
}

u32 BBMgr_MTK_WCT::NumBlocksProgGet()
{
    return m_dev_blocks - m_blk_bad_max;
}

// ---------------------------------------------------------------- power-up

int BBMgr_MTK_WCT::BadBlocksReadNotify()
{
    dbgprintf("BBMgr_MTK_WCT: BadBlocksReadNotify\n");
    int result = BBMgr_Qualcomm::BadBlocksReadNotify();
    if (result != 0)
        return result;
    u8 rejected = 0;
    if (m_parts.fsExist && MtkLayout::RejectOverBudget(*this, m_parts, rejected) != 0)
        return 1;
    result = Fmd5() ? FMD5MapBlocks(rejected) : FMD4MapBlocks(rejected);
    if (result != 0)
        return result;
    if (Mode() == 1)
        return MakeExHeaderPage();
    return 0;
}

int BBMgr_MTK_WCT::FMD4MapBlocks(u8 rejected)
{
    dbgprintf("BBMgr_MTK_WCT: FMD4MapBlocks\n");
    const MtkLayout::Partitions& p = m_parts;
    if (p.fsExist) {
        if (MtkLayout::ReadPositionTableAt(*this, static_cast<u64>(m_dwMapTableOffset) + 4, p.logicalBlkNum,
                                           m_tables.positions) != 0)
            return 1;
        SwapBuff(m_tables.positions, 4 * p.logicalBlkNum);
    }
    int result = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        MtkLayout::MapFailure failure;
        MtkLayout::MapSocket(*this, s, p, m_tables.positions, m_tables.maps[s], m_tables.badInRegion[s], m_tables.used,
                             failure);
        if (failure.failed && ((rejected >> s) & 1u) == 0 && RejectSocket(s, failure.text) != 0)
            result = 1;
    }
    return result;
}

// ---------------------------------------------------------------- pages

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
        const u32 q2 = mainBytes != 0 ? (m_ex_addr + kExHeaderBytes - 1) / mainBytes : 0;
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
            if (page == q) {
                const u32 n = mainBytes - at < kExHeaderBytes ? mainBytes - at : kExHeaderBytes;
                std::memcpy(out + at, h, n);
            }
            if (page != q || mainBytes - at < kExHeaderBytes) {
                const u32 done = mainBytes - at;
                if (page != q && done < kExHeaderBytes)
                    std::memcpy(out, h + done, kExHeaderBytes - done);
            }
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
