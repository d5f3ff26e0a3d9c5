// The partition-information page of the XSR control blocks and the partition settings it is
// built from. Main area, multi-byte fields low byte first:
//
//   0..7     "XSRPARTI" (no terminator)
//   8..11    the version word (XSR: 00 00 01 00; GBBM 2.2: 00 10 01 00)
//   12..15   the number of partitions
//   16 + 16i partition i + 1: ID, Attribute, first block, number of blocks (4 bytes each)
//   the rest 0xFF
//
// Up to 31 partitions fill the page's first 512 bytes.
#pragma once

#include "bbm/KitAccess.h"

struct PartInfoPage {
    static constexpr u32 kMaxPartitions = 31;
    static constexpr u32 kEntryBytes = 16;
    // The entry table: one entry per partition as the page holds it.
    static constexpr u32 kTableBytes = kMaxPartitions * kEntryBytes;
    static constexpr u32 kVersionXsr = 0x00010000;
    static constexpr u32 kVersionGbbm22 = 0x00011000;

    u8 m_partition_num = 0;
    u32 m_ID[kMaxPartitions] = {};
    u32 m_Attribute[kMaxPartitions] = {};
    u32 m_Start[kMaxPartitions] = {};
    u32 m_Length[kMaxPartitions] = {};
    // The page's version word.
    u32 m_version = kVersionXsr;

    // Reads "Partition %d ID", "Partition %d Attribute", "Partition %d Start" and "Partition %d
    // Length" for n = 1, 2, .. 31 until a key is missing: its mandatory read's error 553 is caught
    // and ends the list, which counts the partitions whose four keys were read. A list shorter
    // than 31 is posted with its count and, when it has one, its last partition.
    //   probe: each key is asked with the optional read instead, and the first one not found ends
    //     the list without an error to the host.
    //   countPlaced: the page's count is 1 + the partitions read whose Start and Length are both
    //     nonzero (partition 1 starting at block 0 counts as that 1), at most the partitions read.
    void ReadSettings(BadBlockMgr::KitAccess m, bool probe = false, bool countPlaced = false);
    // Reads "NumOfPartEntry", then the four keys of partitions 1 .. that number, all mandatory;
    // more partitions than the page holds are refused with error 553. Answers 0, or 1 after an
    // error.
    int ReadCounted(BadBlockMgr::KitAccess m);
    // The entry table (kTableBytes) of the partitions read, 0xFF after them: ID and Attribute
    // as set; Start and Length as set, or, when "Partition Table Format start size" (mandatory,
    // read for each partition) is nonzero, byte counts divided by a block's main-area bytes;
    // without formatKey the key is not read and Start and Length stand as set. Answers 0, or 1
    // after an error.
    int FillTable(BadBlockMgr::KitAccess m, u8* table, bool formatKey = true) const;
    // The page's main area (at least 512 bytes, 0xFF before) from the entry table.
    void Build(u8* page, const u8* table) const;
};
