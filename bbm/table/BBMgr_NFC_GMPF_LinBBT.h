// "Multi-Partition w NFC an BBT": up to 16 partitions from the "QMP" keys, skip-mapped per socket;
// page 0 of every block from the last used partition's start on carries that socket's flash
// bad-block table for the NAND flash controller: two bits a block for blocks 0-2047 in bytes 0-511,
// the signature record "Bbt0" at bytes 512-518 (its first three byte pairs exchanged on 16-bit
// devices) and the controller's Reed-Solomon parity of bytes 0-518 at 519-527. With partition 1
// alone no table is written. Bad blocks are filled with zeros.
#pragma once

#include <vector>

#include "bbm/SocketPageBuffers.h"
#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/skip/QmpSkipSlots.h"

class BBMgr_NFC_GMPF_LinBBT : public QmpSkipSlots<BBMgr_NFC_GMPF_LinBBT, BBMgr_Qualcomm> {
public:
    using QmpSkipSlots::QmpSkipSlots;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);
    static constexpr QMPPartitionInfo::BudgetText kBudgetText = QMPPartitionInfo::BUDGET_DUT;
    static constexpr const char* kDtorText = "BBMgr_NFC_GMPF_LinBBT: dtor\n";

    // The table's blocks: 512 table bytes in front of the signature record.
    static constexpr u32 kMaxBlocks = 2048;
    // {mark at 0 and 53, end at 54} on 8-bit devices, {0 and 5, end at 6} on 16-bit devices.
    static constexpr QMPPartitionInfo::FixedMarks kMarks = {64, {0, 53}, 2, 54, {0, 5}, 2, 6};

    // Partition settings, the data blocks selected (no commit), the table's first block, the
    // maps, the table pages and the descriptor; page 0 of every selected block from the table's
    // first block on named as the scheme's (an image with data there is refused).
    int Initialize() override;
    // Through operation 40.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // dev[s] = the socket's map entry (start not used); an entry past the device is error 40 on
    // a socket taking part in the run.
    int BlockNumTranslate(u32 blk, u32* dev, u32 start) override;
    // Page 0 of a block from the table's first block on: each socket's table; else the image.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The image page, never the table.
    int PageDataGetRead(u32 blk, u32 page, u8*& buf, ImagePageInfo& info) override;
    // The base checks, then the four table pages and the maps; 1 when no socket is left.
    int BadBlocksReadNotify() override;
    int FillBadBlocksWithZeros() override;

    // First image block whose page 0 carries the table (the device's block count: none).
    u32 TableStart() const { return m_bbt_start; }

protected:
    // Socket index s's table page from its list.
    void BuildTable(int s);

    u32 m_bbt_start = 0;
    SocketPageBuffers m_table_page;
    // The image pages the table takes: page 0, whole, of each selected block from m_bbt_start on.
    std::vector<ImagePages> m_table_pages;
};
