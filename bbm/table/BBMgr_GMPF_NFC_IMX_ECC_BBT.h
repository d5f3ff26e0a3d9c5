// "Generic MPF NFC_IMX_ECC & BBT": up to 16 partitions from the "QMP" keys, skip-mapped per socket,
// the last holding the table block, which goes to the partition's highest good block and is
// programmed before the image. Page 0 of the image's last block is a template beginning with
// "Bbt0", 0x01, 0xFF; each socket gets it with the two-bit table of its bad blocks in bytes
// 0 .. L - 1 (L = main words per page / 4), the record "Bbt0", 0x01, 0xFF behind it and the
// SmartMedia Hamming codes of bytes 0-511 and of the record's first three bytes behind that; on
// 16-bit devices the page is byte-pair swapped before the codes, which are stored unswapped. At
// power-up the bad blocks come from the tables found in the device's last four blocks.
#pragma once

#include "bbm/skip/BBMgr_Qualcomm.h"
#include "bbm/table/ImxBbtBlocks.h"

class BBMgr_GMPF_NFC_IMX_ECC_BBT : public BBMgr_Qualcomm {
public:
    using BBMgr_Qualcomm::BBMgr_Qualcomm;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    int Initialize() override;
    using BBMgr_Qualcomm::BlockNumTranslate;
    // dev[s] = the socket's map entry; a block past the device is error 552.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    // Page 0 of the last block: each socket's table over the image's template; else the image.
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
    ~BBMgr_GMPF_NFC_IMX_ECC_BBT() override;

protected:
    // Table bytes in front of the record: a quarter of the main words per page.
    u32 TableBytes() const { return m_page_size / 4; }

    ImxBbtBlocks m_bbt;
};
