// "Generic MPF NFC_IMX35_ECC & BBT": up to 16 partitions from the "QMP" keys, skip-mapped per
// socket, the last holding the table block, which goes to the partition's highest good block and
// is programmed before the image. Each socket's main table ("Bbt0", page 0 of the image's last
// block) and mirror ("1tbB", page 0 of the block before) are whole pages generated here in the
// controller's 528-byte sub-pages: blocks below 2048 at byte b / 4, the others at b / 4 + 16, the
// signature record at bytes 512-518 and the controller's Reed-Solomon parity of the first two
// sub-pages at 519-527 and 1047-1055; on 16-bit devices the page is byte-pair swapped before the
// parity. At power-up the bad blocks come from the main tables found in the last four blocks.
// "BB-Table Partition Added" leaves the table pages to the image.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/table/ImxBbtBlocks.h"

class BBMgr_GMPF_NFC_IMX35_BBT : public BBMgr_Qualcomm {
public:
    using BBMgr_Qualcomm::BBMgr_Qualcomm;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The largest device the two table sub-pages describe.
    static constexpr u32 kMaxBlocks = 4096;
    // The parity of the signature sub-page of an empty table, main and mirror.
    static const unsigned char kMainParity[9];
    static const unsigned char kMirrorParity[9];

    // The partitions, the table pages and the descriptor; without "BB-Table Partition Added",
    // page 0 of the last two blocks, where programmed, named as the scheme's (an image with data
    // there is refused).
    int Initialize() override;
    using BBMgr_Qualcomm::BlockNumTranslate;
    // dev[s] = the socket's map entry; a block past the device is error 552.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    // Page 0 of the last two blocks: each active socket's table; everything else: the image.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, then the maps; 1 when no socket is left.
    int BadBlocksReadNotify() override;
    int HasSpecialBBmark() override;
    BBMarkDescriptor* GetSpecialBBmark() override;
    u32 GetNumBlocksPreProg() override;
    int GetPreProgBlock(u32 n, u32* dev) override;
    int BB_QueryStyle() override;
    int BB_InitialHandleBBMark() override;
    int BB_TableQueryPage(int n, int& blk, int& page) override;
    int BB_TableAnalyzeResult(int n, u16** data) override;
    int BB_TableGetNumPages() override;
    int BB_GetBadBlockInfo(u8* badBlockInfo) override;
    ~BBMgr_GMPF_NFC_IMX35_BBT() override;

    // The nine stored parity bytes of page[offset .. offset + 518] into out[0..8].
    static int ComputeNFC_ECC_IMX35(unsigned char* page, unsigned char* out, int offset);
    // Checks the encoder on a sub-page: the parity of bytes 0-518 must be the one stored at
    // 519-527, else error 552 "Bbt0 Signature has wrong ECC value." after the event-log line
    // naming the first differing byte. Answers 0, or 1 after the error.
    static int ParityCheck(FlashProgAPI* api, unsigned char* subPage);

protected:
    // One socket's table page for block blk (D - 1 main, D - 2 mirror); 1 after the encoder check
    // failed (error 552).
    int BuildTable(int s, u32 blk);

    ImxBbtBlocks m_bbt;
    u32 m_bbt_part_added = 0;
};
