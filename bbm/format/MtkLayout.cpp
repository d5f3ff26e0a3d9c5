#include "bbm/format/MtkLayout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "bbm/codes/Ecc2.h"
#include "bbm/codes/LineColumnParity.h"
#include "bbm/skip/SocketBlockMaps.h"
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
const char* const MtkLayout::kMRFlagKeys[kMaxPartitions] = MTK_KEYS("MRFlag");
const char* const MtkLayout::kMaxBlocksKeys[kMaxPartitions] = MTK_KEYS("Max blocks");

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

// The reserved-span layout: partitions 3..E (indexes 2..E-1) are the code partitions behind
// partition 2, spans are used from index h on (h = E: none).
void SpanIndexes(const MtkLayout::Partitions& p, u32& h, u32& E)
{
    E = 2;
    while (E < MtkLayout::kMaxPartitions && p.codeFlag[E] == 1)
        ++E;
    h = 2;
    while (h < E && p.maxBlocks[h] == 0)
        ++h;
}

// The list entries j = first..first + 9 at offset + 8 (j - first): the device block of partition
// j + 1's first block in front of the file system, else 0; its marker (ENFB, or RESB in the FDM
// 4.5 form), else the image's bytes.
void WriteListEntries(u8* page, const MtkLayout::Partitions& p, const u32* map, u32 first, u32 offset)
{
    static constexpr u8 kEnfb[4] = {'E', 'N', 'F', 'B'};
    static constexpr u8 kResb[4] = {'R', 'E', 'S', 'B'};
    // The map has an entry per device block; partitions in front of the file system start inside it
    // or are not in use.
    const u32 blocks = p.fsStart;
    for (u32 j = first; j < first + MtkLayout::kListEntries; ++j) {
        u8* const at = page + offset + 8 * (j - first);
        PutLE32(at, j < p.codepartNum ? MapEntry(map, blocks, p.start[j]) : 0);
        if (p.mFlag[j] == 1)
            std::memcpy(at + 4, kEnfb, sizeof kEnfb);
        else if (p.mFlag[j] == 2 && p.form == MtkLayout::Form::Fdm45)
            std::memcpy(at + 4, kResb, sizeof kResb);
    }
}

}  // namespace

// ---------------------------------------------------------------- settings

int MtkLayout::ReadPartitions(BadBlockMgr::KitAccess m, Partitions& p, Form form)
{
    std::memset(&p, 0, sizeof p);
    p.form = form;
    const bool fdm45 = form == Form::Fdm45;
    bool taken = false;
    for (u32 n = 0; n < kMaxPartitions; ++n) {
        if (!m.SFValueGetPrivate(kStartKeys[n], &p.start[n], ALG_HERE) ||
            !m.SFValueGetPrivate(kSizeKeys[n], &p.size[n], ALG_HERE) ||
            !m.SFValueGetPrivate(kCodeFlagKeys[n], &p.codeFlag[n], ALG_HERE) ||
            !m.SFValueGetPrivate(fdm45 ? kMRFlagKeys[n] : kMFlagKeys[n], &p.mFlag[n], ALG_HERE) ||
            (fdm45 && !m.SFValueGetPrivate(kMaxBlocksKeys[n], &p.maxBlocks[n], ALG_HERE)))
            return 1;
        if (p.start[n] > m.DevBlocks() && p.start[n] != kUnusedStart) {
            ALG_RAISE(m.Api(), ALG_ERR_SETTING, "Partition Address exceeds device size.");
            return 1;
        }
        if (taken || p.codeFlag[n] != 0)
            continue;
        taken = true;
        p.fsStart = p.start[n];
        p.fsDevStart = p.start[n];
        p.fsExist = p.start[n] != kUnusedStart;
        if (p.fsExist) {
            p.regionNum = p.size[n] / kRegionBlocks;
            p.codepartNum = n;
            p.logicalBlkNum = fdm45 ? p.maxBlocks[n] : p.mFlag[n];
            if (!fdm45)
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

int MtkLayout::CheckReservedSpans(BadBlockMgr::KitAccess m, const Partitions& p)
{
    u32 h = 0, E = 0;
    SpanIndexes(p, h, E);
    if (h == E)
        return 0;
    for (u32 i = h - 1; i < E; ++i) {
        if (p.start[i] != kUnusedStart && static_cast<u64>(p.start[i]) + p.size[i] <= p.fsStart)
            continue;
        ALG_RAISE(m.Api(), ALG_ERR_SETTING,
                  AlgFormat("Partition %u must lie in front of the file system partition.", i + 1).c_str());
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
    SetSpareAreaValues(m, main, spare, isPattern, value, SpareOptions{});
}

void MtkLayout::SetSpareAreaValues(BadBlockMgr::KitAccess m, const u8* main, u8* spare, bool isPattern, u32 value,
                                   const SpareOptions& options)
{
    const bool large = options.largeByBytes ? m.MainareaSzBytes() == kLargePageWords : m.PageSize() == kLargePageWords;
    // Where the code of sector i goes.
    static constexpr u32 kSmallData[1] = {8};
    static constexpr u32 kSmallPattern[1] = {0};
    static constexpr u32 kLargeData[4] = {44, 48, 52, 56};
    static constexpr u32 kLargePattern[2] = {8, 24};
    static constexpr u32 kLargePatternAll[4] = {8, 24, 40, 56};
    const u32* at = large ? (isPattern ? (options.allSectorsOnPattern ? kLargePatternAll : kLargePattern) : kLargeData)
                          : (isPattern ? kSmallPattern : kSmallData);
    const u32 sectors = large ? (isPattern && !options.allSectorsOnPattern ? 2 : 4) : 1;
    for (u32 i = 0; i < sectors; ++i) {
        u8 code[kCodeBytes] = {0xFF, 0xFF, 0xFF, 0xFF};
        GetECCVal(main + kSectorBytes * i, code);
        std::memcpy(spare + at[i], code, kCodeBytes);
    }
    const u32 spareBytes = m.SpareSzBytes();
    if (isPattern) {
        if (options.patternValue)
            PutLE32(spare + (large ? 4 : 12), value);
    } else {
        PutLE16(spare + spareBytes - 2, SpareChecksum(spare, spareBytes));
    }
}

void MtkLayout::SetSpareAreaValuesVer2(BadBlockMgr::KitAccess m, const u8* main, u8* spare, bool isPattern)
{
    SetSpareAreaValuesVer2(m, main, spare, isPattern, SpareOptions{});
}

void MtkLayout::SetSpareAreaValuesVer2(BadBlockMgr::KitAccess m, const u8* main, u8* spare, bool isPattern,
                                       const SpareOptions& options)
{
    const bool large = options.largeByBytes ? m.MainareaSzBytes() == kLargePageWords : m.PageSize() == kLargePageWords;
    const u32 sectors = large ? (isPattern && !options.allSectorsOnPattern ? 2 : 4) : 1;
    for (u32 s = 0; s < sectors; ++s) {
        u8* const at = spare + 16 * s;
        for (u32 half = 0; half < 2; ++half) {
            u8 code[3] = {0xFF, 0xFF, 0xFF};
            make_ecc_256_ECC2(code, main + kSectorBytes * s + 256 * half);
            std::memcpy(at + 8 + 3 * half, code, sizeof code);
        }
        if (isPattern)
            make_ecc_8_ECC2(at + 14, at);
    }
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
    WriteListEntries(page, p, map, 1, 8);
    if (p.form == Form::Fdm45)
        PutLE32(page + kListCountOffset, p.codepartNum - 1);
    else
        PutLE16(page + kListCountOffset, p.codepartNum - 1);
}

void MtkLayout::WriteFotaHeader(u8* page)
{
    static constexpr char kHeader[] = "MTK_FOTA_SUPER_BLOCK_HEADER_V01";
    std::memcpy(page, kHeader, sizeof kHeader - 1);
}

void MtkLayout::WriteFotaRanges(u8* page, const Partitions& p, const u32* map)
{
    // Entries of partitions 3..12 at 8, 0xFF at 128..143, partitions 13..16 at 144, zeros from 192
    // to the checksum at 268.
    const u32 blocks = p.fsStart;
    PutLE32(page + 4, p.codepartNum - 2);
    for (u32 j = 2; j < kMaxPartitions; ++j) {
        u8* const at = page + (j < 12 ? 8 + 12 * (j - 2) : 144 + 12 * (j - 12));
        u32 first = 0, last = 0, end = 0;
        if (j < p.codepartNum) {
            first = MapEntry(map, blocks, p.start[j]);
            last = MapEntry(map, blocks, static_cast<u64>(p.start[j]) + p.size[j] - 1);
            end = p.maxBlocks[j] != 0 ? first + p.maxBlocks[j] - 1 : last;
        }
        PutLE32(at, first);
        PutLE32(at + 4, last);
        PutLE32(at + 8, end);
    }
    std::memset(page + 128, 0xFF, 16);
    std::memset(page + 192, 0x00, 76);
    PutLE32(page + 268, FotaRangeChecksum(page));
}

u32 MtkLayout::FotaRangeChecksum(const u8* page)
{
    u32 sum = 0;
    for (u32 at = 0; at < 268; at += 4)
        sum += GetLE32(page + at);
    return sum;
}

void MtkLayout::WriteFotaList(u8* page, const Partitions& p, const u32* map)
{
    WriteListEntries(page, p, map, 2, 8);
    PutLE32(page + kListCountOffset, p.codepartNum - 2);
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

bool MtkLayout::MapPageOf(const Partitions& p, u32 blk, u32 page, u32 perPage, u32 devBlocks, u32* first, u32* count)
{
    for (u32 i = 0; i < p.codepartNum; ++i) {
        u32 entries = 0;
        if (blk != p.start[i] || p.mFlag[i] != 1 || p.codeFlag[i] != 1 || !MapPageEntries(page, perPage, p.size[i], &entries))
            continue;
        // Entries never reach beyond the device's blocks.
        const u64 from = static_cast<u64>(blk) + 1 + static_cast<u64>(page) * perPage;
        *first = static_cast<u32>(std::min<u64>(from, devBlocks));
        *count = from >= devBlocks ? 0 : static_cast<u32>(std::min<u64>(entries, devBlocks - from));
        return true;
    }
    return false;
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
    return ListedIn(m, s, p.RegionStart(0), p.RegionStart(p.regionNum));
}

int MtkLayout::ReadPositionTable(BadBlockMgr::KitAccess m, const Partitions& p, u8* positions)
{
    const u64 blockBytes = static_cast<u64>(m.PageSzBytes()) * m.PagesPerBlk();
    return ReadPositionTableAt(m, blockBytes * p.PositionTableBlock(), p.logicalBlkNum, positions);
}

int MtkLayout::ReadPositionTableAt(BadBlockMgr::KitAccess m, u64 offset, u32 count, u8* positions)
{
    const u64 bytes = 4ull * count;
    if (bytes == 0)
        return 0;
    if (offset + bytes > 0xFFFFFFFFull) {
        ALG_RAISE(m.Api(), ALG_ERR_SETUP, "ImageBufGet Failed");
        return 1;
    }
    // The table is the layout's input: its block is read, never programmed.
    m.ImageBytesReadAsInput(offset, bytes);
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

    // Code area: the good block with exactly b good blocks in front of it (in front of the
    // reserved spans, when there are any). The blocks the host programs must stay in front of
    // the file-system area, each on a block of its own.
    u32 h = 0, E = 0;
    const u32 H = p.headerBlocks;
    u32 skipped = p.noCode ? H : p.fsStart;
    if (p.reservedSpans && !p.noCode) {
        SpanIndexes(p, h, E);
        if (h < E)
            skipped = std::min(p.start[h], p.fsStart);
    }
    auto give = [&](u32 b, u64 x) {
        map[b] = x < D ? static_cast<u32>(x) : kNoBlock;
        if (m.Api()->GetBlockFlag(kBlockFlagProgram, b) == 0)
            return true;
        if (x >= p.fsDevStart) {
            if (p.form == Form::Wct)
                fail(AlgFormat("FS Image start after %d, on DUT%d, currently %d \n", static_cast<int>(p.fsDevStart),
                               static_cast<int>(shown), static_cast<int>(x)));
            else
                fail(AlgFormat("Found too many bad blocks in code area: block %u lands on %llu, on DUT%u \n", b,
                               static_cast<unsigned long long>(x), shown));
            return false;
        }
        if (used[x] != 0) {
            fail(AlgFormat("Code block %u lands on block %llu already given, on DUT%u \n", b,
                           static_cast<unsigned long long>(x), shown));
            return false;
        }
        used[x] = 1;
        return true;
    };
    for (u32 b = H; b < skipped; ++b)
        if (!give(b, m.SkipTranslateSocket(s, b - H, 0)))
            return;
    // Partitions h+1 .. E: each from the end of the span of the one in front (its last block + 1
    // without a span), on consecutive good blocks.
    u64 firstDev[kMaxPartitions] = {}, lastDev[kMaxPartitions] = {};
    for (u32 q = h; q < E && !p.noCode; ++q) {
        const u32 f = q - 1;
        if (f < h) {  // placed by the skip walk
            firstDev[f] = MapEntry(map, skipped, p.start[f]);
            lastDev[f] = MapEntry(map, skipped, static_cast<u64>(p.start[f]) + p.size[f] - 1);
            if (firstDev[f] == kNoBlock || lastDev[f] == kNoBlock) {
                fail(AlgFormat("Partition %u has no device blocks in front of partition %u, on DUT%u \n", f + 1, q + 1,
                               shown));
                return;
            }
        }
        const u64 B = p.maxBlocks[f] != 0 ? firstDev[f] + p.maxBlocks[f] : lastDev[f] + 1;
        if (p.maxBlocks[f] != 0 && p.size[f] != 0 && lastDev[f] >= B) {
            fail(AlgFormat("Found too many bad blocks in partition %u: it passes its %u reserved blocks, on DUT%u \n",
                           f + 1, p.maxBlocks[f], shown));
            return;
        }
        firstDev[q] = B;
        lastDev[q] = B - 1;
        if (B >= D) {
            for (u32 k = 0; k < p.size[q]; ++k)
                if (!give(p.start[q] + k, B + k))
                    return;
            continue;
        }
        SocketBlockMaps::GoodBlockWalk walk(m.List(s), m.ListedCount(s), static_cast<u32>(B));
        for (u32 k = 0; k < p.size[q]; ++k) {
            const u64 x = walk.Next();
            if (k == 0)
                firstDev[q] = x;
            lastDev[q] = x;
            if (!give(p.start[q] + k, x))
                return;
        }
    }

    // Region counters and capacities; a region with more bad blocks than usable ones holds none.
    for (u32 r = 0; r < p.regionNum; ++r) {
        badInRegion[r] = ListedIn(m, s, p.RegionStart(r), p.RegionStart(r) + kRegionBlocks - 1);
        if (p.form != Form::Fdm45)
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
        if (p.form == Form::Fdm4)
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

// ---------------------------------------------------------------- the scheme's steps

void MtkLayout::SelectBlocks(BadBlockMgr::KitAccess m, const Partitions& p)
{
    FlashProgAPI* const api = m.Api();
    const u32 D = m.DevBlocks();
    const bool debug = p.form == Form::Fdm4;
    for (u32 k = 0; k < p.codepartNum; ++k)
        if (p.start[k] < D)
            api->SetBlockFlag(kBlockFlagProgram, p.start[k], 1);
    for (u32 r = 0; r < p.regionNum; ++r)
        api->SetBlockFlag(kBlockFlagProgram, p.PatternImageBlock(r), 1);
    const u32 last = p.codepartNum - 1;
    const u64 gap = static_cast<u64>(p.start[last]) + p.size[last];
    if (debug)
        dbgprintf("nBlk = %d, m_FS_Start = %d\n", static_cast<int>(gap), static_cast<int>(p.fsStart));
    for (u64 b = gap; b < p.fsStart; ++b)
        api->SetBlockFlag(kBlockFlagProgram, static_cast<u32>(b), 0);
    const u32 behind = p.PositionTableBlock();
    if (debug)
        dbgprintf("nBlk = %d, m_dev_blocks = %d\n", static_cast<int>(behind), static_cast<int>(D));
    for (u32 b = behind; b < D; ++b)
        api->SetBlockFlag(kBlockFlagProgram, b, 0);
    api->BlockFlagsCommit();

    // The pattern blocks are the last the host programs, the position table the last it reads.
    m.LayoutImageBlocksSet(p.regionNum != 0 ? p.PatternImageBlock(0) : behind, behind);
}

MtkLayout::Tables::~Tables()
{
    pages.Free();
    for (u32*& counters : badInRegion) {
        delete[] counters;
        counters = nullptr;
    }
    delete[] positions;
    delete[] used;
}

int MtkLayout::Tables::Allocate(BadBlockMgr::KitAccess m, const Partitions& p, const char* noMemoryText)
{
    const u32 D = m.DevBlocks();
    if (SocketBlockMaps::Allocate(m.Api(), maps, D) != 0)
        return 1;
    for (u32* map : maps)
        std::memset(map, 0xFF, static_cast<size_t>(D) * sizeof(u32));
    if (pages.empty() && !pages.Allocate(m.Api(), m.PageSzBytes(), noMemoryText))
        return 1;
    for (u32*& counters : badInRegion)
        if (counters == nullptr)
            counters = new (std::nothrow) u32[p.regionNum + 1]();
    if (positions == nullptr)
        positions = new (std::nothrow) u8[4ull * p.logicalBlkNum + 4];
    if (used == nullptr)
        used = new (std::nothrow) u8[D];
    for (u32* counters : badInRegion)
        if (counters == nullptr || positions == nullptr || used == nullptr) {
            ALG_RAISE(m.Api(), ALG_ERR_SETTING, noMemoryText);
            return 1;
        }
    return 0;
}

void MtkLayout::Tables::Release(FlashProgAPI* api)
{
    SocketBlockMaps::Release(api, maps);
}

int MtkLayout::Tables::PowerUp(BadBlockMgr::KitAccess m, const Partitions& p)
{
    u8 rejected = 0;
    int result = RejectOverBudget(m, p, rejected);
    if (result == 0)
        result = MapAll(m, p, rejected);
    return result;
}

int MtkLayout::RejectOverBudget(BadBlockMgr::KitAccess m, const Partitions& p, u8& rejected)
{
    int result = 0;
    const u32 allowed = FileSystemBudget(p);
    for (int s = 0; s < kNumSockets; ++s) {
        const u32 n = FileSystemBadCount(m, s, p);
        if (n <= allowed)
            continue;
        const std::string text = AlgFormat("Found too many bad blocks in FS area: %d, on DUT%d, max allowed is %d \n",
                                           static_cast<int>(n),
                                           static_cast<int>(BadBlockMgr::SocketNumChange(static_cast<u32>(s) + 1)),
                                           static_cast<int>(allowed));
        rejected = static_cast<u8>(rejected | (1u << s));
        if (m.RejectSocket(s, text.c_str()) != 0)
            result = 1;
    }
    return result;
}

int MtkLayout::Tables::MapAll(BadBlockMgr::KitAccess m, const Partitions& p, u8 rejected)
{
    // An image that ends before its position table has no table to read: the power-up image
    // check refuses it for the layout blocks it lacks (error 41) before any device is touched.
    u32 imageBytes = 0;
    const u64 blockBytes = static_cast<u64>(m.PageSzBytes()) * m.PagesPerBlk();
    if (blockBytes != 0 && BadBlockMgr::ImageSizeGet(m.Api(), &imageBytes) &&
        (imageBytes + blockBytes - 1) / blockBytes <= p.PositionTableBlock())
        return 0;
    if (ReadPositionTable(m, p, positions) != 0)
        return 1;
    int result = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        MapFailure failure;
        MapSocket(m, s, p, positions, maps[s], badInRegion[s], used, failure);
        if (failure.failed && ((rejected >> s) & 1u) == 0 && m.RejectSocket(s, failure.text) != 0)
            result = 1;
    }
    return result;
}

void MtkLayout::Tables::Translate(u32 blk, u32 devBlocks, u32* dev) const
{
    for (int s = 0; s < kNumSockets; ++s) {
        dev[s] = maps[s] != nullptr && blk < devBlocks ? maps[s][blk] : kNoBlock;
        if (dev[s] == kNoBlock)
            dbgprintf("unused %d blk in %d has called\n", static_cast<int>(blk), s);
    }
}

u8* MtkLayout::Tables::Page(int s, const u8* image, u32 pageBytes) const
{
    u8* const page = pages[s];
    std::memcpy(page, image, pageBytes);
    return page;
}

void MtkLayout::Tables::DropUnplaced(u32 blk, u32 devBlocks, BadBlockMgr::DATA_MODE_E& mode, u8** buf) const
{
    for (int s = 0; s < kNumSockets; ++s) {
        if (blk >= devBlocks || maps[s] == nullptr || maps[s][blk] != kNoBlock)
            continue;
        mode = BadBlockMgr::DATA_MODE_PER_DUT;
        buf[s] = nullptr;
    }
}
