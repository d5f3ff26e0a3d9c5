// "Multiple Partition Uboot": "Generic Multiple Partition" that also gives every socket the flash
// bad-block tables a boot loader reads through the NAND flash controller: the main table ("Bbt0")
// in page 0 of the last device block and the mirror table ("1tbB") in page 0 of the block before
// it, two bits a block from that socket's own bad blocks, laid out in the controller's 528-byte
// sub-pages with the controller's parity on every sub-page; the other pages of both blocks are
// erased. At power-up it finds bad blocks by a page check of three bytes of page 0 of every
// block. Only 8-bit devices with pages of 2048 + 64 bytes are served.
#pragma once

#include "bbm/SocketPageBuffers.h"
#include "bbm/skip/BBMgr_GenericMPF.h"

class BBMgr_MPF_Uboot : public BBMgr_GenericMPF {
public:
    // Takes the blank page, the four table pages, the page-check arrays and the per-block array
    // from host memory; any of them missing is error 553.
    BBMgr_MPF_Uboot(const BB_SCHEME_PARAMS& p, u32 bbmark_offset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The partitions, then the geometry and table-size checks and the two table blocks selected;
    // an image with data in those two blocks, whose pages are all the scheme's, is refused.
    int Initialize() override;
    using BBMgr_GenericMPF::BlockNumTranslate;
    // The two table blocks land on the blocks of their own numbers on every socket.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // Page 0 of a table block: each socket's table; its other pages: the erased page.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The partitions' rules, then a bad block among the last four fails its socket.
    int BadBlocksReadNotify() override;
    int BB_QueryStyle() override;
    int BB_InitialHandleBBMark() override;
    int BB_MarkQueryPage(int n, int blk, int& page, u16* expect, u16* mask) override;
    int BB_MarkAnalyzePageResult(int n, int blk, u16* data) override;
    int BB_MarkGetNumPages(int blk) override;
    int BB_GetBadBlockInfo(u8* badBlockInfo) override;
    ~BBMgr_MPF_Uboot() override;

    // The erased page for every socket.
    void GetBlankPage(DATA_MODE_E& mode, u8** buf);
    // Each socket's table page of this type (1 main, 2 mirror) in buf[s], in linear order.
    void GetBBTable(int type, DATA_MODE_E& mode, u8** buf);
    // A linear table page (main area, then spare area): 0xFF, the signature record at the first
    // spare byte for type 1 or 2, both bits of every listed block cleared.
    void GenerateBBTable(int type, unsigned char* page, BadBlkTable* list, int count);
    // The parity of every sub-page into its spare bytes 7-15, then the page in sub-page order.
    void InsertECCInPage(unsigned char* page);
    // Sub-page k's 512 main bytes and spare bytes 0-6 of a linear page into data[0..518].
    void PopulateSubPageBuffer(int k, unsigned char* page, unsigned char* data);
    // ecc[7..15] into sub-page k's spare bytes 7-15 of a linear page.
    void CopyECCToPageBuffer(int k, unsigned char* page, unsigned char* ecc);
    // A linear page into sub-page order: each sub-page's 512 main bytes followed by its 16 spare
    // bytes.
    void RearrangePageBuffer(unsigned char* page);

    static constexpr u32 kMainBytes = 2048;
    static constexpr u32 kSpareBytes = 64;
    static constexpr u32 kPageBytes = kMainBytes + kSpareBytes;
    static constexpr u32 kSubPageMain = 512;
    static constexpr u32 kSubPageSpare = 16;
    // The page bytes the page check looks at.
    static constexpr u32 kCheckPositions[3] = {512, 517, 2048};

protected:
    // Gives every buffer back to the host.
    void ReleaseBuffers();
    // The first device block at or behind the table blocks that socket s's map gives a partition's
    // data block, or kNoBlock.
    u32 DataBlockInTableArea(int s) const;

    u8* m_blank_page = nullptr;
    SocketPageBuffers m_table_page;
    u16* m_mark_expect = nullptr;
    u16* m_mark_mask = nullptr;
    u8* m_bb_info = nullptr;
};
