// What the NAND-flash-controller table schemes with a table block in their last partition share:
// up to 16 partitions from the 48 "QMP" keys, skip-mapped per socket, except the last, whose
// blocks keep their numbers while the image's last block (the table block) goes to the highest
// good block of the partition; the per-socket table pages; and the power-up read-back of the
// tables written earlier from page 0 of the device's last four blocks (mark style BBMARK_TABLE).
// The schemes hold one record each and decide their own page contents and texts.
#pragma once

#include <functional>

#include "bbm/SocketPageBuffers.h"
#include "bbm/skip/QMPPartitionInfo.h"
#include "bbm/table/LinuxBbtPage.h"

class ImxBbtBlocks {
public:
    // Table pages read back at power-up: page 0 of device blocks D - 4 .. D - 1.
    static constexpr int kTablePages = 4;

    // Buffers: the four table pages (whole pages) and the per-block array; every one missing is
    // error 553 with noMemText. Answers 0, or 1 after the error.
    int AllocatePages(BadBlockMgr::KitAccess m, const char* noMemText);

    // The 16 partitions (Start, End, Length in that order, mandatory; an end at or beyond the
    // device refused), each with "Partition Start address exceeds end address." when its end lies
    // before its start and "Partition overlap." when the previous partition's end reaches its
    // start; the highest used partition's number; every block deselected, then the data of the
    // partitions up to it selected, one commit; the maps (noMemText when missing). Answers 0, or 1
    // after an error.
    int ReadPartitions(BadBlockMgr::KitAccess m, const char* noMemText);

    // The 64-entry mark descriptor: the device's mark position (entry 5 on 8-bit devices with
    // 512-byte pages, else entry 0; also entry 5 on 16-bit devices with 256 main words) and the
    // position of "Special BB Mark Valid" / "Bad Block Marker Offset" / "Bad Block Mark Masks".
    int BuildDescriptor(BadBlockMgr::KitAccess m);

    // Whether image block b is programmed: it lies in the data of a partition up to the highest
    // used one.
    bool Selected(u32 b) const;

    // Names page 0, whole, of each of the image's last `tables` blocks (1: the main table's block
    // D - 1; 2: the mirror's block D - 2 too) that is programmed (Selected) as a page the scheme
    // writes with its own table: an image with data there is refused. The ranges live here.
    void TablePagesReplacedSet(BadBlockMgr::KitAccess m, u32 tables);

    // The maps of the four sockets: every block keeps its number; partitions below index
    // placedFrom are skip-mapped over the socket's bad blocks; in the partitions from placedFrom on
    // the table block (the image's last block) goes to the partition's highest block that the
    // socket's list does not name. A socket fails ("Not enough blocks in partition %d on DUT%d \n")
    // when a partition holds more bad blocks than its spare blocks, or when its table block would
    // land outside the partition or, when the host programs it, on a device block that another
    // image block the host programs already takes; and ("Too many bad (%d) blocks in partition %d on DUT%d", operation 6, data 0x4444)
    // when the placed partition ends at or before its start. Answers 1 when a failure left no
    // socket in the run, else 0.
    int MapBlocks(BadBlockMgr::KitAccess m, u32 placedFrom);

    // dev[s] = the socket's map entry of blk.
    void Translate(u32 blk, u32* dev, u32 devBlocks) const { m_qmp.Translate(blk, dev, devBlocks); }

    // The partition table and the moved blocks of every active socket in the event log.
    void PrintTables(BadBlockMgr::KitAccess m) const;

    // ---- Read-back at power-up
    // Before a scan: no table found, no block bad, no socket with a table.
    int InitialHandleBBMark(BadBlockMgr::KitAccess m);
    // Page 0 of block D - 4 + n for n < 4; 0 beyond.
    int TableQueryPage(BadBlockMgr::KitAccess m, int n, int& blk, int& page) const;

    // How one table page read back is taken.
    struct TableRead {
        // Where the signature record stands and how the table bytes are placed in the page.
        u32 recordAt;
        LinuxBbtPage::Placement placement;
        // s, page: socket index s's page as read, byte pairs put back (before the signature check).
        std::function<void(int s, const u8* page)> read;
        // s: a table was found on socket index s (before its blocks are taken).
        std::function<void(int s)> found;
        // s, b: the table lists the block being read itself as bad (it is not taken as bad).
        std::function<void(int s, u32 b)> ownBlock;
    };
    // Table page n read back on every socket (words as the device delivered them): each active
    // socket's page whose signature record ("Bbt0", 0x01, 0xFF) stands where `how` says gives its
    // bad blocks (both bits 0) to the per-block array and makes block D - 4 + n the socket's
    // table block. Answers 1 for n < 4, else 0.
    int TableAnalyzeResult(BadBlockMgr::KitAccess m, int n, u16** words, const TableRead& how);
    // 0 when no socket had a table (the algorithm's own scan follows); otherwise each active
    // socket without a table fails ("Fresh and Reprogram devices are mixed %x", operation 6,
    // address 0x4242) and the per-block array is handed over: 1.
    int GetBadBlockInfo(BadBlockMgr::KitAccess m, u8* info);
    // Whether a failure of the read-back left no socket in the run (the power-up then answers 1).
    bool NoSocketLeft() const { return m_no_socket_left; }

    // Gives every buffer back to the host.
    void Release(FlashProgAPI* api);

    QMPPartitionInfo m_qmp;
    // Number of the highest used partition (0 when none is used).
    u32 m_max_partitions = 0;
    SocketPageBuffers m_table_page;
    // One byte a device block, bit s set when socket index s's table lists it bad; host memory.
    u8* m_bb_info = nullptr;
    // Device block where the last scan found a table on each socket, 0 = none.
    u32 m_table_block[kNumSockets] = {};
    int m_table_index = -1;
    bool m_no_socket_left = false;

private:
    FlashProgAPI* m_api = nullptr;
    // The table pages named by TablePagesReplacedSet.
    BadBlockMgr::ImagePages m_replaced[2];
};
