// The pieces of the FDM 4.x flash layout that its schemes share: the partition settings and the
// file-system quantities taken from them, the boot map of block 0, the partition list page
// (ENFB markers), the map pages of code partitions, the pattern page of a file-system region, the
// per-socket block map (code area skipping bad blocks from block 0, file-system blocks spread over
// 256-block regions by the image's position table), the 4-byte sector code and the spare
// checksum; and, for the FDM 4.5 form, the fifth partition setting, the RESB marker, the FOTA
// super block, code partitions placed in reserved spans and the version-2 spare layout. All
// multi-byte values are stored low byte first.
#pragma once

#include "bbm/KitAccess.h"
#include "bbm/SocketPageBuffers.h"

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

    // FDM 4.x: four settings per partition (MFlag). FDM 4.5: five (MRFlag, Max blocks), the
    // RESB marker, a 32-bit list count and no debug lines.
    // Wct: the settings are the scheme's own; the code area is skipped from the first block
    // behind the header blocks, and code blocks reaching the file system report its device start.
    enum class Form { Fdm4, Fdm45, Wct };

    // The partition settings and what the layout takes from them.
    struct Partitions {
        u32 start[kMaxPartitions];
        u32 size[kMaxPartitions];
        u32 codeFlag[kMaxPartitions];
        u32 mFlag[kMaxPartitions];      // MFlag, or MRFlag of the FDM 4.5 form
        u32 maxBlocks[kMaxPartitions];  // FDM 4.5 only: Max blocks
        Form form;
        bool reservedSpans;  // FDM 4.5 FOTA layout: code partitions 3.. placed in reserved spans
        u32 codepartNum;    // partitions in front of the file-system partition
        u32 fsStart;        // first image block (and device block) of the file-system area
        u32 regionNum;      // 256-block regions of the file-system area
        u32 logicalBlkNum;  // logical file-system blocks
        bool fsExist;
        u32 fsDevStart;     // first device block of the file-system area (fsStart but in the Wct form)
        u32 headerBlocks;   // image blocks in front of the code area, never placed (0 but in the Wct form)
        bool noCode;        // no code block is placed

        // Image block of region r's pattern block, and of the position table.
        u32 PatternImageBlock(u32 r) const { return fsStart + logicalBlkNum + r; }
        u32 PositionTableBlock() const { return fsStart + logicalBlkNum + regionNum; }
        // First device block of region r.
        u64 RegionStart(u32 r) const { return static_cast<u64>(fsDevStart) + static_cast<u64>(kRegionBlocks) * r; }
    };

    // Setting keys "MTK Partition N <kind>", N = 1..16.
    static const char* const kStartKeys[kMaxPartitions];
    static const char* const kSizeKeys[kMaxPartitions];
    static const char* const kCodeFlagKeys[kMaxPartitions];
    static const char* const kMFlagKeys[kMaxPartitions];
    static const char* const kMRFlagKeys[kMaxPartitions];
    static const char* const kMaxBlocksKeys[kMaxPartitions];

    // Reads the partition settings of the form (all mandatory) and finds the file-system
    // partition: the first with CodeFlag 0; its logical blocks are its MFlag (FDM 4.x) or Max
    // blocks (FDM 4.5). Error 553 for a Start beyond the device, and for a layout without a
    // file-system partition in use behind at least one code partition. 0, or 1 after an error.
    static int ReadPartitions(BadBlockMgr::KitAccess m, Partitions& p, Form form = Form::Fdm4);
    // The reserved-span layout's code partitions: error 553 unless those placed in spans and the
    // one in front of them lie inside the code area. 0, or 1 after the error.
    static int CheckReservedSpans(BadBlockMgr::KitAccess m, const Partitions& p);

    // ---- Codes
    // The 4-byte line/column parity code of a 512-byte sector (not complemented).
    static void GetECCVal(const u8* sector, u8* code);
    // Sum modulo 65536 of the spare area's 16-bit little-endian words except the last.
    static u16 SpareChecksum(const u8* spare, u32 bytes);
    // The spare area of a changed page: the sector codes and the checksum, or on a pattern page
    // the codes and the value V in place of the checksum (layouts by page size).
    static void SetSpareAreaValues(BadBlockMgr::KitAccess m, const u8* main, u8* spare, bool isPattern, u32 value);
    // The version-2 spare area: 3-byte codes of each 256-byte half of the page's sectors (all
    // four on a large data page, two on a large pattern page, one on a small page), 16 spare bytes
    // a sector from byte 8 on; on a pattern page also the 2-byte code of the sector's first 8
    // spare bytes behind them. No checksum, no pattern value.
    static void SetSpareAreaValuesVer2(BadBlockMgr::KitAccess m, const u8* main, u8* spare, bool isPattern);
    // The two spare layouts as the WCT form has them: a large page is one of 2048 main bytes;
    // a large pattern page gets all four sector codes (FDM 4.x layout: at 8, 24, 40, 56), and the
    // pattern value only when patternValue.
    struct SpareOptions {
        bool largeByBytes = false;
        bool allSectorsOnPattern = false;
        bool patternValue = true;
    };
    static void SetSpareAreaValues(BadBlockMgr::KitAccess m, const u8* main, u8* spare, bool isPattern, u32 value,
                                   const SpareOptions& options);
    static void SetSpareAreaValuesVer2(BadBlockMgr::KitAccess m, const u8* main, u8* spare, bool isPattern,
                                       const SpareOptions& options);

    // ---- Pages (page: main bytes followed by spare bytes; only the named bytes change)
    // The low 16 bits of the device block of image blocks 1..6 (0 from firstPartSize on).
    static void WriteBootMap(u8* page, const u32* map, u32 firstPartSize);
    // The partition list page (FDM 4.5: with RESB markers and a 32-bit count).
    static void WritePartitionTable(u8* page, const Partitions& p, const u32* map);
    // The FOTA super block in pages 0, 1 and 2 of partition 2's first block: the header text,
    // the range page of partitions 3..16 with its checksum, and the FOTA partition list.
    static void WriteFotaHeader(u8* page);
    static void WriteFotaRanges(u8* page, const Partitions& p, const u32* map);
    static void WriteFotaList(u8* page, const Partitions& p, const u32* map);
    // The sum modulo 2^32 of the range page's 67 little-endian words in front of the checksum.
    static u32 FotaRangeChecksum(const u8* page);
    // Entries of map page `page` of a map partition of `size` blocks with perPage entries a page;
    // false when the page is no map page (it starts beyond the partition's blocks).
    static bool MapPageEntries(u32 page, u32 perPage, u32 size, u32* entries);
    // count entries: the device blocks of image blocks first, first + 1, ...
    static void WriteMapEntries(u8* page, const u32* map, u32 first, u32 count);
    // V at the pattern bytes.
    static void WritePatternValue(u8* page, u32 value);
    // Whether (blk, page) is a map page of a code partition in front of the file system that is
    // marked for it (the first such partition); first and count: the image blocks it lists,
    // bounded by the device.
    static bool MapPageOf(const Partitions& p, u32 blk, u32 page, u32 perPage, u32 devBlocks, u32* first, u32* count);
    // Whether (blk, page) is the pattern page of a region (region: its number).
    static bool PatternPageOf(const Partitions& p, u32 blk, u32 page, u32* region)
    {
        if (page != 0 || blk < p.PatternImageBlock(0) || blk >= p.PositionTableBlock())
            return false;
        *region = blk - p.PatternImageBlock(0);
        return true;
    }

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
    // power-up into `positions`). used (one byte per device block) is working storage. The code
    // area skips bad blocks from block 0; with p.reservedSpans, partitions 3.. from the first one
    // with Max blocks take consecutive good blocks from the end of the span (or the last block) of
    // the partition in front, which must not reach into it. Code blocks the host programs must
    // stay in front of the file-system area, and no placement may leave its region or land on a
    // block already given; otherwise failure says why.
    static void MapSocket(BadBlockMgr::KitAccess m, int s, const Partitions& p, const u8* positions, u32* map,
                          u32* badInRegion, u8* used, MapFailure& failure);
    // Reads the position table (p.logicalBlkNum u32 values) into positions; error 552 when the
    // host does not give it all. 0, or 1 after the error.
    static int ReadPositionTable(BadBlockMgr::KitAccess m, const Partitions& p, u8* positions);
    // The same from image byte offset `offset`.
    static int ReadPositionTableAt(BadBlockMgr::KitAccess m, u64 offset, u32 count, u8* positions);
    // Fails the sockets with more listed bad blocks in the file-system budget's range than the
    // budget allows (rejected: those failed); 1 when no socket is left.
    static int RejectOverBudget(BadBlockMgr::KitAccess m, const Partitions& p, u8& rejected);

    // The host's block selection: the first block of each code partition and every pattern
    // block on; the gap in front of the file-system area, the position table and every block
    // behind it off; one commit; the pattern blocks and the position table as layout blocks.
    static void SelectBlocks(BadBlockMgr::KitAccess m, const Partitions& p);

    // What a scheme on this layout holds per socket, and the steps its schemes share.
    struct Tables {
        u32* maps[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};  // host memory, DevBlocks entries
        SocketPageBuffers pages;                                        // one page per socket
        u32* badInRegion[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
        u8* positions = nullptr;  // the position table, read at each power-up
        u8* used = nullptr;       // device blocks given while a map is built

        Tables() = default;
        Tables(const Tables&) = delete;
        Tables& operator=(const Tables&) = delete;
        ~Tables();

        // Takes what is still missing: the maps from the host (then filled with 0xFF), the page
        // buffers, the region counters and the working storage. Error 553 with noMemoryText when
        // memory is short; 0, or 1 after the error.
        int Allocate(BadBlockMgr::KitAccess m, const Partitions& p, const char* noMemoryText);
        // Gives the maps back to the host.
        void Release(FlashProgAPI* api);
        // The file-system budget per socket (failing the sockets beyond it), then the maps;
        // answers 1 when no socket is left.
        int PowerUp(BadBlockMgr::KitAccess m, const Partitions& p);
        // Every socket's map and region counters; a socket whose map cannot be completed is
        // failed (in rejected: failed already). Answers 1 when no socket is left.
        int MapAll(BadBlockMgr::KitAccess m, const Partitions& p, u8 rejected);
        // dev[s] = socket s's map entry (kNoBlock where the block is not placed, with a debug line).
        void Translate(u32 blk, u32 devBlocks, u32* dev) const;
        // Socket s's page buffer holding a copy of the image page.
        u8* Page(int s, const u8* image, u32 pageBytes) const;
        // A socket on which blk is not placed gets no page (buf[s] = nullptr, mode per socket).
        void DropUnplaced(u32 blk, u32 devBlocks, BadBlockMgr::DATA_MODE_E& mode, u8** buf) const;
    };
};
