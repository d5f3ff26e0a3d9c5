// The pieces of the FDM 4.x flash layout that its schemes share: the partition settings and the
// file-system quantities taken from them, the boot map of block 0, the partition list page
// (ENFB markers), the map pages of code partitions, the pattern page of a file-system region, the
// per-socket block map (code area skipping bad blocks from block 0, file-system blocks spread over
// 256-block regions by the image's position table), the 4-byte sector code and the spare
// checksum. All multi-byte values are stored low byte first.
#pragma once

#include "bbm/KitAccess.h"

class MtkLayout {
public:
    static constexpr u32 kMaxPartitions = 16;
    static constexpr u32 kUnusedStart = 0xFFFFFFFFu;  // Start of a partition not in use
    static constexpr u32 kNoBlock = 0xFFFFFFFFu;      // map entry of an image block not placed
    static constexpr u32 kRegionBlocks = 256;
    static constexpr u32 kRegionUsable = 244;   // blocks of a region the file system can use
    static constexpr u32 kRegionReserved = 12;  // kRegionBlocks - kRegionUsable
    static constexpr u32 kSectorBytes = 512;
    static constexpr u32 kCodeBytes = 4;
    static constexpr u32 kLargePageWords = 2048;  // main words per page of the large-page spare layout

    // Boot map: six 16-bit entries at byte 50 of each of the eight 64-byte units of 512 bytes.
    static constexpr u32 kBootMapUnits = 8;
    static constexpr u32 kBootMapUnitBytes = 64;
    static constexpr u32 kBootMapOffset = 50;
    static constexpr u32 kBootMapEntries = 6;
    // Partition list: entries j = 1..10 at 8 j (device block) and 8 j + 4 (marker), count at 88.
    static constexpr u32 kListEntries = 10;
    static constexpr u32 kListCountOffset = 88;
    // Pattern page: the region's unusable-block count at these main-area bytes.
    static constexpr u32 kPatternOffsets[2] = {64, 320};

    // The 64 partition settings and what the layout takes from them.
    struct Partitions {
        u32 start[kMaxPartitions];
        u32 size[kMaxPartitions];
        u32 codeFlag[kMaxPartitions];
        u32 mFlag[kMaxPartitions];
        u32 codepartNum;    // partitions in front of the file-system partition
        u32 fsStart;        // first image block (and device block) of the file-system area
        u32 regionNum;      // 256-block regions of the file-system area
        u32 logicalBlkNum;  // logical file-system blocks
        bool fsExist;

        // Image block of region r's pattern block, and of the position table.
        u32 PatternImageBlock(u32 r) const { return fsStart + logicalBlkNum + r; }
        u32 PositionTableBlock() const { return fsStart + logicalBlkNum + regionNum; }
        // First device block of region r.
        u64 RegionStart(u32 r) const { return static_cast<u64>(fsStart) + static_cast<u64>(kRegionBlocks) * r; }
    };

    // Setting keys "MTK Partition N <kind>", N = 1..16.
    static const char* const kStartKeys[kMaxPartitions];
    static const char* const kSizeKeys[kMaxPartitions];
    static const char* const kCodeFlagKeys[kMaxPartitions];
    static const char* const kMFlagKeys[kMaxPartitions];

    // Reads the 64 settings (all mandatory) and finds the file-system partition: the first with
    // CodeFlag 0. Error 553 for a Start beyond the device, and for a layout without a
    // file-system partition in use behind at least one code partition. 0, or 1 after an error.
    static int ReadPartitions(BadBlockMgr::KitAccess m, Partitions& p);

    // ---- Codes
    // The 4-byte line/column parity code of a 512-byte sector (not complemented).
    static void GetECCVal(const u8* sector, u8* code);
    // Sum modulo 65536 of the spare area's 16-bit little-endian words except the last.
    static u16 SpareChecksum(const u8* spare, u32 bytes);
    // The spare area of a changed page: the sector codes and the checksum, or on a pattern page
    // the codes and the value V in place of the checksum (layouts by page size).
    static void SetSpareAreaValues(BadBlockMgr::KitAccess m, const u8* main, u8* spare, bool isPattern, u32 value);

    // ---- Pages (page: main bytes followed by spare bytes; only the named bytes change)
    // The low 16 bits of the device block of image blocks 1..6 (0 from firstPartSize on).
    static void WriteBootMap(u8* page, const u32* map, u32 firstPartSize);
    // The partition list page.
    static void WritePartitionTable(u8* page, const Partitions& p, const u32* map);
    // Entries of map page `page` of a map partition of `size` blocks with perPage entries a page;
    // false when the page is no map page (it starts beyond the partition's blocks).
    static bool MapPageEntries(u32 page, u32 perPage, u32 size, u32* entries);
    // count entries: the device blocks of image blocks first, first + 1, ...
    static void WriteMapEntries(u8* page, const u32* map, u32 first, u32 count);
    // V at the pattern bytes.
    static void WritePatternValue(u8* page, u32 value);

    // ---- The block map of one socket
    // The unusable-block count a region's pattern page records.
    static u32 PatternValue(u32 badInRegion) { return kRegionReserved + badInRegion; }
    // Listed bad blocks of socket s in [lo, hi].
    static u32 ListedIn(BadBlockMgr::KitAccess m, int s, u64 lo, u64 hi);
    // Listed bad blocks of socket s in the file-system budget's range, which includes the block
    // just behind the area.
    static u32 FileSystemBadCount(BadBlockMgr::KitAccess m, int s, const Partitions& p);
    // The file-system budget: usable blocks of all regions minus the logical blocks (unsigned).
    static u32 FileSystemBudget(const Partitions& p) { return kRegionUsable * p.regionNum - p.logicalBlkNum; }

    // Where a socket's map could not be completed: the socket is to be failed with text.
    struct MapFailure {
        bool failed = false;
        char text[160] = {};
    };
    // Builds socket s's map (m.DevBlocks() entries) and its region counters (p.regionNum
    // entries) from the position table (4 bytes a logical block, read from the image once per
    // power-up into `positions`). used (one byte per device block) is working storage. Code
    // blocks the host programs must stay in front of the file-system area, and no placement may
    // leave its region or land on a block already given; otherwise failure says why.
    static void MapSocket(BadBlockMgr::KitAccess m, int s, const Partitions& p, const u8* positions, u32* map,
                          u32* badInRegion, u8* used, MapFailure& failure);
    // Reads the position table (p.logicalBlkNum u32 values) into positions; error 552 when the
    // host does not give it all. 0, or 1 after the error.
    static int ReadPositionTable(BadBlockMgr::KitAccess m, const Partitions& p, u8* positions);
};
