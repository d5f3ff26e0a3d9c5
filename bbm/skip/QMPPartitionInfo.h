// The partition record of the multiple-partition and partition-skip schemes and the code they
// share: reading the partition settings (the 48 block-valued "QMP" keys, or a partition count
// and that many page-valued keys), checking the partition table, flagging the blocks around each
// partition's data, the per-socket block maps with each partition's budget for bad blocks, and
// the mark descriptors. Each scheme holds one record (the multiple-partition skip schemes through
// their shell, QmpSkipSlots.h) and calls what it needs; the schemes keep their own class tree.
#pragma once

#include <algorithm>
#include <memory>

#include "bbm/KitAccess.h"

struct QMPPartitionInfo {
    // Partition slots of the multiple-partition schemes, and the most any scheme holds.
    static constexpr u32 kPartitions = 16;
    static constexpr u32 kMaxPartitions = 28;
    // Start of a partition that is not used.
    static constexpr u32 kUnused = 0xFFFFFFFFu;
    // Map entry of an image block that lies in no partition.
    static constexpr u32 kNoBlock = 0xFFFFFFFFu;
    // Key prefixes of the literal "QMP Partition %d ..." and "SMP Partition %d ..." texts.
    static constexpr const char* kQmpPrefix = "QMP";
    static constexpr const char* kSmpPrefix = "SMP";
    // Entries of the partition-skip schemes' descriptor, whatever the page geometry.
    static constexpr u32 kFixedDescriptorEntries = 64;

    // Texts of the budget failure, each with the zero-based partition and the socket shown.
    enum BudgetText {
        BUDGET_SKT,        // "Not enough blocks in partition %d on SKT %d \n"
        BUDGET_DUT,        // "Not enough blocks in partition %d on DUT%d \n"
        BUDGET_SKT_LOWER,  // "Not enough blocks in partition %d on skt %d \n"
    };

    // A descriptor with fixed mark positions: on 8-bit devices the positions carry
    // BBMARK_LOBYTE_ANY, on 16-bit devices BBMARK_WORD_ANY; END at the width's end entry, SKIP
    // everywhere else.
    struct FixedMarks {
        u32 entries;
        u32 marks8[3];
        u32 count8;
        u32 end8;
        u32 marks16[3];
        u32 count16;
        u32 end16;
    };
    // {mark, skip x4, mark, end} and two unused entries, on either width.
    static constexpr FixedMarks kNineEntryMarks = {9, {0, 5}, 2, 6, {0, 5}, 2, 6};

    // Fills d with the layout for a device of wordSize bytes per word; false for a width other
    // than 1 or 2 (d is left untouched).
    static bool FillFixedMarks(BBMarkDescriptor* d, const FixedMarks& layout, u32 wordSize);

    // What a scheme's gap flagging does beyond the common procedure.
    struct GapOptions {
        bool tailBehindLast;      // flag the blocks behind a used last partition's data
        bool commitPerPartition;  // BlockFlagsCommit after each partition index
    };

    // How a multiple-partition skip scheme (one that flags the gaps between its partitions) is
    // set up: its keys, its gap flagging and its descriptor (fixed, or NULL for the descriptor
    // with the three mark settings, of `spareEntries` entries: 0 = the spare bytes per page; or
    // none).
    struct SkipStyle {
        const char* prefix;
        GapOptions gaps;
        const FixedMarks* marks;
        // Entries of the descriptor with the three mark settings (marks NULL): 0 for one per
        // spare byte.
        u32 spareEntries = 0;
        // false: no descriptor at all (the algorithm uses its own factory-mark description).
        bool descriptor = true;
    };
    // The style of "Qualcomm Multiple Partition style" and its variants: the "QMP" keys, the
    // blocks behind partition 16 flagged, a commit per partition, the descriptor of `entries`.
    static constexpr SkipStyle QmpSkipStyle(u32 entries = 0) { return {kQmpPrefix, {true, true}, nullptr, entries}; }

    // How a partition-skip scheme's table is read (ReadNumberedSettings).
    struct NumberedTable {
        const char* prefix;  // "<prefix> Partition Number", "<prefix> Partition N Start", ...
        u32 slots;           // partitions the scheme holds: a larger number is refused
        bool bootArea;       // partition 1 must exist; its data are all its blocks but the last
        // At least one partition: the scheme places image blocks nowhere else.
        bool partitionRequired = false;
    };

    // How the maps are built beyond the common walk (MapBlocks).
    struct MapOptions {
        BudgetText text = BUDGET_SKT;
        // Image blocks pairStart..pairEnd go to pairs of device blocks (a pair with a bad block
        // is passed over whole) when the range lies wholly inside one partition; empty by
        // default.
        u32 pairStart = 1;
        u32 pairEnd = 0;
        // Image blocks of partition 1 that would land behind its end get kNoBlock.
        bool firstKeptInside = false;
        // Blocks at the image's start that hold no device data: partition n's image blocks from
        // its start go to the device blocks from start - dataOffset on.
        u32 dataOffset = 0;
        // The budget taken as a signed difference (a length above the size fails the socket).
        bool signedBudget = false;
        // Partition 1 goes one to one (image block b to device block b - dataOffset, kNoBlock
        // for a listed bad block) from its start up to, not including, its end; no budget.
        bool firstOneToOne = false;
        // The walk steps over every listed block it reaches, those below the partition's start
        // (or inside the offset) too.
        bool skipBelowStart = false;
        // Each used partition from the second on rejects a socket whose list names block 7.
        bool goodBlock7 = false;
        // Per socket, the bad blocks in the partitions' numbering (ascending, badCounts[s] of
        // them), taken in place of the socket's list; NULL: the lists.
        const u32* const* badBlocks = nullptr;
        const u32* badCounts = nullptr;
        // The device block stored for block p of the partitions' numbering; NULL: p itself.
        u32 (*storedBlock)(const BadBlockMgr& m, u32 p) = nullptr;
    };

    // How the counted form is read (ReadCountedSettings): "QMP Max Partitions" partitions,
    // keys numbered from 0, a data offset in words, the data blocks alone kept selected.
    struct CountedTable {
        // Partition 1 ends before its end block: an end equal to the device's block count is
        // accepted, and its data must end before that block.
        bool firstEndExclusive;
    };

    // ---- The record (n = partition index, s = socket index)
    // Fixed storage of kMaxPartitions slots; the counted form uses a heap block of its count.
    u32 m_fixed[4 + kNumSockets][kMaxPartitions] = {};
    std::unique_ptr<u32[]> m_heap;
    u32 m_slots = kMaxPartitions;
    u32* m_part_start = m_fixed[0];   // first block; kUnused = not used
    u32* m_part_end = m_fixed[1];     // last block, inclusive
    u32* m_part_length = m_fixed[2];  // blocks of image data at the partition's start
    u32* m_part_size = m_fixed[3];    // end - start + 1
    u32* m_part_bad_cnt[kNumSockets] = {m_fixed[4], m_fixed[5], m_fixed[6], m_fixed[7]};
    // Partition slots read; in the numbered form every one of them is used.
    u32 m_part_num = kPartitions;
    bool m_numbered = false;
    BBMarkDescriptor* m_special_bbmark = nullptr;  // host memory
    u32 m_part_gap[kMaxPartitions] = {};           // blocks flagged by the gap flagging
    u32* m_blk_map[kNumSockets] = {};              // image block -> device block, host memory
    const char* m_part_num_key = nullptr;
    const char* m_part_length_key[kMaxPartitions] = {};
    const char* m_part_start_key[kMaxPartitions] = {};
    const char* m_part_end_key[kMaxPartitions] = {};
    // Number of the first partition's keys: 1, or 0 in the counted form.
    u32 m_first_key = 1;
    // The counted form's first partition ends before its end block (CountedTable).
    bool m_first_end_exclusive = false;
    // The counted form's data offset ("QMP Data Offset") in words and in blocks.
    u32 m_data_offset = 0;
    u32 m_data_offset_blks = 0;

    bool IsPartitionUsed(u32 n) const
    {
        return n < m_part_num && n < m_slots && (m_numbered || m_part_start[n] != kUnused);
    }

    // After the base Initialize: the settings read and checked, the gaps flagged, the maps and
    // the descriptor. Answers 0, or 1 after an error.
    int InitializeSkip(BadBlockMgr::KitAccess m, const SkipStyle& style);
    // Its two halves: the settings read and checked; then an image with data outside the
    // partitions refused (RefuseDataOutsidePartitions), the gaps flagged, the maps and the
    // descriptor. Each answers 0, or 1 after an error.
    int ReadSkipTable(BadBlockMgr::KitAccess m, const SkipStyle& style);
    int SetUpSkip(BadBlockMgr::KitAccess m, const SkipStyle& style);

    // The base checks of the power-up, then the maps when they passed; 1 when a rejected socket
    // was the last one.
    int ReadNotify(BadBlockMgr::KitAccess m, BudgetText text) { return ReadNotify(m, MapOptions{text}); }
    int ReadNotify(BadBlockMgr::KitAccess m, const MapOptions& options);

    // Reads Start, End and Length of partitions 1..16 in that order (mandatory), sets the sizes
    // and refuses an end (other than kUnused) at or beyond the device. With kQmpPrefix the key
    // arrays hold the literal texts; any other prefix formats "<prefix> Partition %d Start"
    // and so on for each read and leaves the arrays empty. `endMayEqualDevice`: an end equal to
    // the device's block count passes (only one beyond it is refused). Answers 0, or 1 after an
    // error.
    int ReadSettings(BadBlockMgr::KitAccess m, const char* prefix, bool endMayEqualDevice = false);
    // The same with every key optional: an absent Start or End is kUnused, an absent Length 0;
    // only a partition with a start and a length other than 0 and kUnused has its end checked.
    int ReadOptionalSettings(BadBlockMgr::KitAccess m, const char* prefix, bool endMayEqualDevice = false);

    // The numbered form: "<prefix> Partition Number" (mandatory; refused above table.slots, and
    // 0 with a boot area or where a partition is required), then Start, End and Length of
    // partitions 1..number in that order, each in pages: start and end become the blocks holding
    // those pages, the length the blocks the pages fill (rounded up). An end at or beyond the
    // device is refused as each partition is read. With a boot area, partition 1's data are set
    // to all its blocks but the last, whatever its Length said. Then the table must pass
    // Validate(…, true, false). With kSmpPrefix the key members hold the literal texts of
    // table.slots partitions. Answers 0, or 1 after an error.
    int ReadNumberedSettings(BadBlockMgr::KitAccess m, const NumberedTable& table);
    // The set-up of the partition-skip schemes that keep nothing but the partitions' data
    // selected: the "SMP" table of at most `slots` partitions, an image with data outside the
    // partitions refused (RefuseDataOutsidePartitions), the tails and then the blocks outside the
    // partitions deselected, one commit, the maps and the 64-entry descriptor. Answers 0, or 1
    // after an error.
    int SetUpDataOnly(BadBlockMgr::KitAccess m, u32 slots);

    // The counted form, after the base Initialize: "QMP Max Partitions" (refused when 0 or above
    // the device's blocks), "QMP Data Offset" (a whole number of blocks of words below the
    // device's size; its blocks deselected), storage for that many partitions, their Start, End
    // and Length keys numbered from 0 (an end past the device refused, and a partition whose
    // data with the offset would not fit in it), partitions sharing blocks refused (Validate),
    // then every block but the used partitions' data deselected and one commit, and the maps.
    // Answers 0, or 1 after an error.
    int ReadCountedSettings(BadBlockMgr::KitAccess m, const CountedTable& table);
    // The counted form's 64-entry descriptor: the device's mark position and the one of
    // "BB Mark position" (default the device's; in words on 16-bit devices when
    // `positionInWords`, else in bytes), refused past the spare area. Answers 0, or 1 after an
    // error.
    int BuildCountedDescriptor(BadBlockMgr::KitAccess m, bool positionInWords);

    // Refuses, with 553 naming the setting, a partition table whose blocks would be lost or
    // written twice: a used partition starting beyond its end or with more data than blocks
    // (with `emptyAllowed`, a partition without data may be empty), and used partitions
    // overlapping. `ordered`, for the schemes whose flagging counts the gaps between neighbours
    // or passes the partitions in ascending order: the used partitions must also be numbered
    // from 1 without holes, each partition's data must end within the device and each
    // partition must start behind the previous one's data. Answers 0, or 1 after an error.
    int Validate(BadBlockMgr::KitAccess m, const char* prefix, bool ordered, bool emptyAllowed = true);

    // Flags every block outside the used partitions' data not to be programmed, partition 16
    // first, counting each gap down from the partition's start (or from the device's end behind
    // the last used partition). The table must have passed Validate(…, true).
    void FlagGaps(BadBlockMgr::KitAccess m, const GapOptions& options);

    // Flags the tail of each used partition behind its data not to be programmed, from the last
    // partition down to partition index `first`, each from the partition's end down; keeps the
    // counts in m_part_gap. The table must have passed Validate(…, true, false).
    void FlagTails(BadBlockMgr::KitAccess m, u32 first);
    // Flags every device block in front of, between and behind the used partitions not to be
    // programmed, in ascending order. The table must have passed Validate(…, true, false).
    void FlagOutsidePartitions(BadBlockMgr::KitAccess m);
    // Refuses, with 41 "Image block %u holds data but lies in no partition", an image holding
    // data (a byte other than 0xFF) in a block the host selected that lies in front of, between
    // or behind the used partitions: FlagOutsidePartitions and FlagGaps deselect those blocks, so
    // the data would be programmed nowhere. Device block b is image block b. The table must have
    // passed Validate(…, true). Answers 0, or 1 after an error.
    int RefuseDataOutsidePartitions(BadBlockMgr::KitAccess m);
    // Refuses, with 41 "Image block %u holds data behind the data of partition %u", an image
    // holding data in a block the host selected that lies in a used partition of index `first`
    // or above behind that partition's data (its reserve): FlagTails, and FlagGaps with the
    // blocks in front of the next partition, deselect those blocks. `lastPartition`: whether the
    // 16th partition's reserve counts (FlagGaps deselects it only with tailBehindLast). Answers
    // 0, or 1 after an error.
    int RefuseDataInReserves(BadBlockMgr::KitAccess m, u32 first, bool lastPartition = true);

    // One map of m_dev_blocks entries per socket from host memory, where there is none yet.
    int AllocateMaps(BadBlockMgr::KitAccess m);

    // The descriptor of E entries (E = `entries`, or by default the spare bytes per page) with
    // the device's mark position(s) and, by "Special BB Mark Valid", "Bad Block Marker Offset"
    // and "Bad Block Mark Masks", one more; built once. `fifthOnlySmallPages`: 8-bit devices with
    // 512-byte pages have their mark at entry 5 only (not also at 0). `widthText`: the scheme's
    // text for a width other than 8 or 16 bits (NULL: BBGeometry's). Answers 0, or 1 after an
    // error.
    int BuildSpareDescriptor(BadBlockMgr::KitAccess m, u32 entries = 0, bool fifthOnlySmallPages = false,
                             const char* widthText = nullptr)
    {
        return BuildSpareDescriptor(m, m_special_bbmark, entries, fifthOnlySmallPages, widthText);
    }
    // The same descriptor into d, for schemes that keep one without a partition record: built
    // when d is NULL; the scheme gives it back with MemFree.
    static int BuildSpareDescriptor(BadBlockMgr::KitAccess m, BBMarkDescriptor*& d, u32 entries,
                                    bool fifthOnlySmallPages, const char* widthText);
    // A descriptor of the layout in host memory; built once. Answers 0, or 1 after an error.
    int BuildFixedDescriptor(BadBlockMgr::KitAccess m, const FixedMarks& layout);

    // Rebuilds the bad counts and the maps of all four sockets from the sockets' lists: inside
    // each used partition the image blocks go in order to the socket's good blocks. A socket with
    // more bad blocks in a partition than the partition has spare blocks, or whose last data
    // block of a partition lands behind the partition's end (pairs lose two blocks for one bad
    // block), is rejected with the text, once per partition. Answers 1 when one of those
    // rejections left no socket in the run, else 0.
    int MapBlocks(BadBlockMgr::KitAccess m, BudgetText text) { return MapBlocks(m, MapOptions{text}); }
    int MapBlocks(BadBlockMgr::KitAccess m, const MapOptions& options);

    // dev[s] = map entry of image block img on each socket (kNoBlock without a map entry).
    void Translate(u32 img, u32* dev, u32 devBlocks) const;

    // Gives the maps and the descriptor back to the host.
    void Release(FlashProgAPI* api);

private:
    // Calls f(b) for every device block in front of, between and behind the used partitions, in
    // ascending order, until f answers false. Answers whether every call answered true.
    template <class F>
    bool EachBlockOutsidePartitions(u32 devBlocks, F f) const
    {
        u32 j = 0;
        for (u32 b = 0; b < devBlocks; ++b) {
            // An empty partition (end before start) holds no block.
            while (j < m_part_num && (!IsPartitionUsed(j) || m_part_end[j] < b))
                ++j;
            if (j == m_part_num || b < m_part_start[j]) {
                if (!f(b))
                    return false;
            } else {
                // Resume behind the partition; an open end (kUnused) runs to the device's end.
                b = std::min(m_part_end[j], devBlocks - 1);
                ++j;
            }
        }
        return true;
    }

    // Reads the three keys of partition index n; `pages`: the numbered form's page values and
    // no open end. Answers 0, or 1 after an error.
    int ReadPartition(BadBlockMgr::KitAccess m, const char* prefix, u32 n, bool pages, bool endMayEqualDevice = false,
                      bool optional = false);
    int ReadAllSettings(BadBlockMgr::KitAccess m, const char* prefix, bool endMayEqualDevice, bool optional);
};
