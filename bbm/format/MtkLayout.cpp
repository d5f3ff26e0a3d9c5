#include "bbm/format/MtkLayout.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "bbm/codes/LineColumnParity.h"
#include "include/AlgError.h"
#include "include/HostData.h"
#include "platform/dbg.h"

#define MTK_KEYS(kind)                                                                                             \
    {                                                                                                              \
        "MTK Partition 1 " kind, "MTK Partition 2 " kind, "MTK Partition 3 " kind, "MTK Partition 4 " kind,        \
            "MTK Partition 5 " kind, "MTK Partition 6 " kind, "MTK Partition 7 " kind, "MTK Partition 8 " kind,    \
            "MTK Partition 9 " kind, "MTK Partition 10 " kind, "MTK Partition 11 " kind, "MTK Partition 12 " kind, \
            "MTK Partition 13 " kind, "MTK Partition 14 " kind, "MTK Partition 15 " kind, "MTK Partition 16 " kind \
    }

const char* const MtkLayout::kStartKeys[kMaxPartitions] = MTK_KEYS("Start");
const char* const MtkLayout::kSizeKeys[kMaxPartitions] = MTK_KEYS("Size");
const char* const MtkLayout::kCodeFlagKeys[kMaxPartitions] = MTK_KEYS("CodeFlag");
const char* const MtkLayout::kMFlagKeys[kMaxPartitions] = MTK_KEYS("MFlag");

#undef MTK_KEYS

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

// Code bits 0-2 the column parities, 3-11 the line parities of index bits 0-8, 12-15 zero: bytes
// 0 and 1 from the "clear" members, bytes 2 and 3 from the "set" members.
const codes::ParityLayout& EccLayout()
{
    using codes::Column;
    using codes::kZeroBit;
    using codes::Line;
    static const codes::ParityLayout layout{
        Column(0, 0), Column(1, 0), Column(2, 0), Line(0, 0), Line(1, 0), Line(2, 0), Line(3, 0), Line(4, 0),
        Line(5, 0),   Line(6, 0),   Line(7, 0),   Line(8, 0), kZeroBit,   kZeroBit,   kZeroBit,   kZeroBit,
        Column(0, 1), Column(1, 1), Column(2, 1), Line(0, 1), Line(1, 1), Line(2, 1), Line(3, 1), Line(4, 1),
        Line(5, 1),   Line(6, 1),   Line(7, 1),   Line(8, 1), kZeroBit,   kZeroBit,   kZeroBit,   kZeroBit};
    return layout;
}

u32 MapEntry(const u32* map, u32 blocks, u64 img)
{
    return img < blocks ? map[img] : MtkLayout::kNoBlock;
}

}  // namespace

// ---------------------------------------------------------------- settings

int MtkLayout::ReadPartitions(BadBlockMgr::KitAccess m, Partitions& p)
{
    std::memset(&p, 0, sizeof p);
    bool taken = false;
    for (u32 n = 0; n < kMaxPartitions; ++n) {
        if (!m.SFValueGetPrivate(kStartKeys[n], &p.start[n], ALG_HERE) ||
            !m.SFValueGetPrivate(kSizeKeys[n], &p.size[n], ALG_HERE) ||
            !m.SFValueGetPrivate(kCodeFlagKeys[n], &p.codeFlag[n], ALG_HERE) ||
            !m.SFValueGetPrivate(kMFlagKeys[n], &p.mFlag[n], ALG_HERE))
            return 1;
        if (p.start[n] > m.DevBlocks() && p.start[n] != kUnusedStart) {
            ALG_RAISE(m.Api(), ALG_ERR_SETTING, "Partition Address exceeds device size.");
            return 1;
        }
        if (taken || p.codeFlag[n] != 0)
            continue;
        taken = true;
        p.fsStart = p.start[n];
        p.fsExist = p.start[n] != kUnusedStart;
        if (p.fsExist) {
            p.regionNum = p.size[n] / kRegionBlocks;
            p.codepartNum = n;
            p.logicalBlkNum = p.mFlag[n];
            dbgprintf("m_region_num = %d, m_logical_blk_num = %d, m_Codepart_num = %d\n", static_cast<int>(p.regionNum),
                      static_cast<int>(p.logicalBlkNum), static_cast<int>(p.codepartNum));
        }
    }
    // The layout is defined only with a file-system partition in use behind the code partitions.
    const char* refusal = nullptr;
    if (!p.fsExist)
        refusal = "No file system partition (CodeFlag 0) with a Start found.";
    else if (p.codepartNum == 0)
        refusal = "The file system partition must follow a code partition.";
    else if (static_cast<u64>(p.fsStart) + p.logicalBlkNum + p.regionNum >= m.DevBlocks())
        refusal = "File system area exceeds device size.";
    if (refusal != nullptr) {
        ALG_RAISE(m.Api(), ALG_ERR_SETTING, refusal);
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- codes

void MtkLayout::GetECCVal(const u8* sector, u8* code)
{
    codes::StoreLE(codes::ParityCode(sector, kSectorBytes, 9, EccLayout()), code, kCodeBytes);
}

u16 MtkLayout::SpareChecksum(const u8* spare, u32 bytes)
{
    u32 sum = 0;
    for (u32 i = 0; i + 2 < bytes; i += 2)
        sum += static_cast<u32>(spare[i]) | static_cast<u32>(spare[i + 1]) << 8;
    return static_cast<u16>(sum);
}

void MtkLayout::SetSpareAreaValues(BadBlockMgr::KitAccess m, const u8* main, u8* spare, bool isPattern, u32 value)
{
    const bool large = m.PageSize() == kLargePageWords;
    // Where the code of sector i goes.
    static constexpr u32 kSmallData[1] = {8};
    static constexpr u32 kSmallPattern[1] = {0};
    static constexpr u32 kLargeData[4] = {44, 48, 52, 56};
    static constexpr u32 kLargePattern[2] = {8, 24};
    const u32* at = large ? (isPattern ? kLargePattern : kLargeData) : (isPattern ? kSmallPattern : kSmallData);
    const u32 sectors = large ? (isPattern ? 2 : 4) : 1;
    for (u32 i = 0; i < sectors; ++i) {
        u8 code[kCodeBytes] = {0xFF, 0xFF, 0xFF, 0xFF};
        GetECCVal(main + kSectorBytes * i, code);
        std::memcpy(spare + at[i], code, kCodeBytes);
    }
    const u32 spareBytes = m.SpareSzBytes();
    if (isPattern)
        PutLE32(spare + (large ? 4 : 12), value);
    else
        PutLE16(spare + spareBytes - 2, SpareChecksum(spare, spareBytes));
}

// ---------------------------------------------------------------- pages

void MtkLayout::WriteBootMap(u8* page, const u32* map, u32 firstPartSize)
{
    u8 entries[2 * kBootMapEntries];
    for (u32 j = 1; j <= kBootMapEntries; ++j)
        PutLE16(entries + 2 * (j - 1), j < firstPartSize ? map[j] : 0);
    for (u32 u = 0; u < kBootMapUnits; ++u)
        std::memcpy(page + kBootMapUnitBytes * u + kBootMapOffset, entries, sizeof entries);
}

void MtkLayout::WritePartitionTable(u8* page, const Partitions& p, const u32* map)
{
    static constexpr u8 kMarker[4] = {'E', 'N', 'F', 'B'};
    // The map has an entry per device block; partitions in front of the file system start inside it
    // or are not in use.
    const u32 blocks = p.fsStart;
    for (u32 j = 1; j <= kListEntries; ++j) {
        PutLE32(page + 8 * j, j < p.codepartNum ? MapEntry(map, blocks, p.start[j]) : 0);
        if (p.mFlag[j] == 1)
            std::memcpy(page + 8 * j + 4, kMarker, sizeof kMarker);
    }
    PutLE16(page + kListCountOffset, p.codepartNum - 1);
}

bool MtkLayout::MapPageEntries(u32 page, u32 perPage, u32 size, u32* entries)
{
    // Every page that begins inside the partition's blocks (or right at their end) is a map page:
    // a full one, or the rest of the entries.
    const u64 lo = static_cast<u64>(page) * perPage;
    if (lo > size)
        return false;
    const u64 left = size - lo;
    *entries = static_cast<u32>(left < perPage ? left : perPage);
    return true;
}

void MtkLayout::WriteMapEntries(u8* page, const u32* map, u32 first, u32 count)
{
    for (u32 k = 0; k < count; ++k)
        PutLE32(page + 4 * k, map[first + k]);
}

void MtkLayout::WritePatternValue(u8* page, u32 value)
{
    for (u32 at : kPatternOffsets)
        PutLE32(page + at, value);
}

// ---------------------------------------------------------------- block maps

u32 MtkLayout::ListedIn(BadBlockMgr::KitAccess m, int s, u64 lo, u64 hi)
{
    const BadBlockMgr::BadBlkTable* list = m.List(s);
    const u32 listed = list != nullptr ? m.ListedCount(s) : 0;
    u32 n = 0;
    for (u32 i = 0; i < listed; ++i)
        if (list[i].blk_num >= lo && list[i].blk_num <= hi)
            ++n;
    return n;
}

u32 MtkLayout::FileSystemBadCount(BadBlockMgr::KitAccess m, int s, const Partitions& p)
{
    return ListedIn(m, s, p.fsStart, p.RegionStart(p.regionNum));
}

int MtkLayout::ReadPositionTable(BadBlockMgr::KitAccess m, const Partitions& p, u8* positions)
{
    const u64 blockBytes = static_cast<u64>(m.PageSzBytes()) * m.PagesPerBlk();
    const u64 offset = blockBytes * p.PositionTableBlock();
    const u64 bytes = 4ull * p.logicalBlkNum;
    if (bytes == 0)
        return 0;
    if (offset + bytes > 0xFFFFFFFFull) {
        ALG_RAISE(m.Api(), ALG_ERR_SETUP, "ImageBufGet Failed");
        return 1;
    }
    return IMAGE_BUF_COPY_ALL(m.Api(), static_cast<u32>(offset), positions, static_cast<u32>(bytes)) ? 0 : 1;
}

void MtkLayout::MapSocket(BadBlockMgr::KitAccess m, int s, const Partitions& p, const u8* positions, u32* map,
                          u32* badInRegion, u8* used, MapFailure& failure)
{
    const u32 D = m.DevBlocks();
    const u32 shown = BadBlockMgr::SocketNumChange(static_cast<u32>(s) + 1);
    failure.failed = false;
    for (u32 b = 0; b < D; ++b)
        map[b] = kNoBlock;
    std::memset(used, 0, D);
    auto fail = [&](const std::string& text) {
        if (!failure.failed)
            std::snprintf(failure.text, sizeof failure.text, "%s", text.c_str());
        failure.failed = true;
    };

    // Code area: the good block with exactly b good blocks in front of it. The blocks the host
    // programs must stay in front of the file-system area.
    for (u32 b = 0; b < p.fsStart; ++b) {
        const u64 x = m.SkipTranslateSocket(s, b, 0);
        map[b] = x < D ? static_cast<u32>(x) : kNoBlock;
        if (m.Api()->GetBlockFlag(kBlockFlagProgram, b) == 0)
            continue;
        if (x >= p.fsStart) {
            fail(AlgFormat("Found too many bad blocks in code area: block %u lands on %llu, on DUT%u \n", b,
                           static_cast<unsigned long long>(x), shown));
            return;
        }
        used[x] = 1;
    }

    // Region counters and capacities; a region with more bad blocks than usable ones holds none.
    for (u32 r = 0; r < p.regionNum; ++r) {
        badInRegion[r] = ListedIn(m, s, p.RegionStart(r), p.RegionStart(r) + kRegionBlocks - 1);
        dbgprintf("m_BadBlksInRegion[%d][%d] = %d\n", s, static_cast<int>(r), static_cast<int>(badInRegion[r]));
    }
    auto regionOf = [&](u32 v) {
        u32 R = 0;
        u32 cum = 0;
        for (u32 r = 0; r < p.regionNum; ++r) {
            cum += badInRegion[r] < kRegionUsable ? kRegionUsable - badInRegion[r] : 0;
            if (cum <= v)
                ++R;
        }
        return R;
    };
    // The n-th good block (0-based) of region R, or kNoBlock when the region has no such block
    // or it is already given.
    auto place = [&](u32 img, u32 R, u32 n) {
        if (R >= p.regionNum) {
            fail(AlgFormat("Image block %u lies beyond the FS regions, on DUT%u \n", img, shown));
            return false;
        }
        const u64 rs = p.RegionStart(R);
        const u64 x = rs + n < D ? m.SkipTranslateSocket(s, static_cast<u32>(rs + n), static_cast<u32>(rs)) : rs + n;
        if (x >= rs + kRegionBlocks || x >= D || used[x] != 0) {
            fail(AlgFormat("Found no free block for image block %u in FS region %u, on DUT%u \n", img, R, shown));
            return false;
        }
        used[x] = 1;
        map[img] = static_cast<u32>(x);
        return true;
    };
    auto placePattern = [&](u32 r) {
        const u32 img = p.PatternImageBlock(r);
        // A region the walk comes back to keeps its pattern block.
        if (r < p.regionNum && map[img] != kNoBlock)
            return true;
        if (!place(img, r, 0))
            return false;
        dbgprintf("Make Pattern blk %d ==> %d\n", static_cast<int>(img), static_cast<int>(map[img]));
        return true;
    };

    // The logical blocks over the regions by their positions.
    u32 R0 = 0;
    u32 n = 0;
    for (u32 k = 0; k < p.logicalBlkNum; ++k) {
        const u32 R = regionOf(GetLE32(positions + 4 * k));
        if (R >= p.regionNum) {
            fail(AlgFormat("Image block %u lies beyond the FS regions, on DUT%u \n", p.fsStart + k, shown));
            return;
        }
        if (R0 < R) {
            for (u32 r = R0 + 1; r < R; ++r)
                if (!placePattern(r))
                    return;
            n = 0;
        }
        R0 = R;
        if (n == 0 && !placePattern(R))
            return;
        ++n;
        if (!place(p.fsStart + k, R, n))
            return;
    }
    for (u32 r = R0 + 1; r < p.regionNum; ++r)
        if (!placePattern(r))
            return;
}
