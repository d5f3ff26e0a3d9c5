#include "bbm/table/BBMgr_MPF_Uboot.h"

#include <cstring>
#include <string>

#include "bbm/BBGeometry.h"
#include "bbm/BBSchemeFile.h"
#include "bbm/table/LinuxBbtPage.h"
#include "bbm/codes/NfcReedSolomonEcc.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_MPF_Uboot, "Multiple Partition Uboot", 0xB8, "BBMgr_MPF_Uboot")

namespace {

const char* const kNoMemory = "Not Enough Available memory.";

// Expected value of every page byte in the page check: the erased byte.
constexpr u16 kCheckExpect = 0x00FF;
// Mask of the bytes the check does not use (set bits are not compared).
constexpr u16 kCheckUnused = 0x00FF;
// Mask of the three bytes it uses: the data byte is compared whole. An 8-bit device drives only
// the low byte of the data port, so the high byte, which the controller may read as the pulled-up
// lines, is left out.
constexpr u16 kCheckUsed = 0xFF00;

// Image block d_blocks - blk: 1 is the last block (main table), 2 the one before (mirror).
constexpr int kMainTable = 1;
constexpr int kMirrorTable = 2;

}  // namespace

BBMgr_MPF_Uboot::BBMgr_MPF_Uboot(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : BBMgr_GenericMPF(p, bbmark_offset)
{
    // The table pages first: when they cannot be had nothing else is held yet.
    if (!m_table_page.Allocate(m_flash_api, m_page_sz_bytes, kNoMemory))
        return;
    m_blank_page = static_cast<u8*>(m_flash_api->MemAlloc(m_page_sz_bytes));
    m_mark_expect = static_cast<u16*>(m_flash_api->MemAlloc(m_page_sz_bytes * 2));
    m_mark_mask = static_cast<u16*>(m_flash_api->MemAlloc(m_page_sz_bytes * 2));
    m_bb_info = static_cast<u8*>(m_flash_api->MemAlloc(m_dev_blocks));
    if (m_blank_page == nullptr || m_mark_expect == nullptr || m_mark_mask == nullptr || m_bb_info == nullptr) {
        ReleaseBuffers();
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, kNoMemory);
        return;
    }
    std::memset(m_blank_page, 0xFF, m_page_sz_bytes);
    for (u32 k = 0; k < m_page_sz_bytes; ++k) {
        m_mark_expect[k] = kCheckExpect;
        m_mark_mask[k] = kCheckUnused;
    }
    // Pages too small for a position are refused at Initialize.
    for (u32 k : kCheckPositions)
        if (k < m_page_sz_bytes)
            m_mark_mask[k] = kCheckUsed;
    std::memset(m_bb_info, 0, m_dev_blocks);
}

void BBMgr_MPF_Uboot::ReleaseBuffers()
{
    m_table_page.Free();
    for (void* buf : {static_cast<void*>(m_blank_page), static_cast<void*>(m_mark_expect),
                      static_cast<void*>(m_mark_mask), static_cast<void*>(m_bb_info)})
        if (buf != nullptr)
            m_flash_api->MemFree(buf);
    m_blank_page = nullptr;
    m_mark_expect = m_mark_mask = nullptr;
    m_bb_info = nullptr;
}

BBMgr_MPF_Uboot::~BBMgr_MPF_Uboot()
{
    dbgprintf("BBMgr_MPF_Uboot: dtor\n");
    ReleaseBuffers();
}

// ---------------------------------------------------------------- Initialize

int BBMgr_MPF_Uboot::Initialize()
{
    // Without its buffers (a host that returned from the memory error) the scheme cannot run.
    if (m_bb_info == nullptr)
        return 1;
    // The sub-page layout and the page check are those of 2048 + 64-byte pages on 8-bit devices.
    if (BBGeometry::PageLayoutCheck(*this, "Multiple Partition Uboot", 8, kMainBytes, kSpareBytes, ALG_HERE) != 0)
        return 1;
    if (BBMgr_GenericMPF::Initialize() != 0)
        return 1;
    if (m_dev_blocks / 4 > m_mainarea_sz_bytes) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Bad block manager does not support creating tables larger than 1 page.");
        return 1;
    }
    // Image blocks D - 2 and D - 1 carry the tables: partition data there would never be written.
    const u32 firstTable = m_dev_blocks - 2;
    for (u32 n = 0; n < m_qmp.m_part_num; ++n) {
        if (!m_qmp.IsPartitionUsed(n) || m_qmp.m_part_length[n] == 0)
            continue;
        const u64 last = static_cast<u64>(m_qmp.m_part_start[n]) + m_qmp.m_part_length[n] - 1;
        if (last >= firstTable) {
            const std::string text =
                AlgFormat("%s: the data reach block %llu, but blocks %u and %u hold the bad-block tables",
                          m_qmp.m_part_length_key[n], static_cast<unsigned long long>(last), firstTable,
                          firstTable + 1);
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
            return 1;
        }
    }
    for (u32 b = m_dev_blocks - 2; b < m_dev_blocks; ++b)
        m_flash_api->SetBlockFlag(kBlockFlagProgram, b, 1);
    m_flash_api->BlockFlagsCommit();
    // The host walks only the blocks its image covers: the image must span the device. Both table
    // blocks are written whole with the scheme's pages (the table in page 0, erased pages behind).
    LayoutImageBlocksSet(firstTable, m_dev_blocks - 1);
    ReplacedImageBlocksSet(firstTable, m_dev_blocks - 1);
    return 0;
}

// ---------------------------------------------------------------- blocks and pages

int BBMgr_MPF_Uboot::BlockNumTranslate(u32 blk, u32* dev)
{
    if (blk >= m_dev_blocks - 2) {
        for (int s = 0; s < kNumSockets; ++s)
            dev[s] = blk;
        return 0;
    }
    return BBMgr_GenericMPF::BlockNumTranslate(blk, dev);
}

int BBMgr_MPF_Uboot::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    // Blocks past the device go to the base, which refuses them.
    if (blk < m_dev_blocks - 2 || blk >= m_dev_blocks)
        return BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    if (page != 0) {
        GetBlankPage(mode, buf);
        return 0;
    }
    GetBBTable(static_cast<int>(m_dev_blocks - blk), mode, buf);
    for (int s = 0; s < kNumSockets; ++s)
        InsertECCInPage(buf[s]);
    return 0;
}

void BBMgr_MPF_Uboot::GetBlankPage(DATA_MODE_E& mode, u8** buf)
{
    mode = DATA_MODE_GANG;
    for (int s = 0; s < kNumSockets; ++s)
        buf[s] = m_blank_page;
}

void BBMgr_MPF_Uboot::GetBBTable(int type, DATA_MODE_E& mode, u8** buf)
{
    mode = DATA_MODE_PER_DUT;
    for (int s = 0; s < kNumSockets; ++s) {
        GenerateBBTable(type, m_table_page[s], m_bad_blk_table[s], static_cast<int>(ListedCount(s)));
        buf[s] = m_table_page[s];
    }
}

// ---------------------------------------------------------------- the table page

void BBMgr_MPF_Uboot::GenerateBBTable(int type, unsigned char* page, BadBlkTable* list, int count)
{
    std::memset(page, 0xFF, m_page_sz_bytes);
    const u32 main = m_mainarea_sz_bytes;
    if (type == kMainTable || type == kMirrorTable) {
        LinuxBbtPage::PlaceSignatureRecord(page + main,
                                           type == kMainTable ? LinuxBbtPage::Table::Main : LinuxBbtPage::Table::Mirror);
        // Spare byte 7 is the first parity byte of sub-page 0 and is overwritten by it.
        page[main + LinuxBbtPage::kRecordBytes] = 0x00;
    }
    if (list != nullptr && count > 0)
        LinuxBbtPage::ClearBadBlocks(page, main, list, static_cast<u32>(count));
}

void BBMgr_MPF_Uboot::InsertECCInPage(unsigned char* page)
{
    unsigned char data[NfcReedSolomonEcc::kCoveredBytes];
    unsigned char ecc[kSubPageSpare];
    for (u32 k = 0; k < m_mainarea_sz_bytes / kSubPageMain; ++k) {
        PopulateSubPageBuffer(static_cast<int>(k), page, data);
        NfcReedSolomonEcc::calc_ecc(data, ecc);
        CopyECCToPageBuffer(static_cast<int>(k), page, ecc);
    }
    RearrangePageBuffer(page);
}

void BBMgr_MPF_Uboot::PopulateSubPageBuffer(int k, unsigned char* page, unsigned char* data)
{
    const u32 sub = static_cast<u32>(k);
    std::memcpy(data, page + kSubPageMain * sub, kSubPageMain);
    std::memcpy(data + kSubPageMain, page + m_mainarea_sz_bytes + kSubPageSpare * sub,
                NfcReedSolomonEcc::kCoveredBytes - kSubPageMain);
}

void BBMgr_MPF_Uboot::CopyECCToPageBuffer(int k, unsigned char* page, unsigned char* ecc)
{
    constexpr u32 kFirst = kSubPageSpare - NfcReedSolomonEcc::kParityBytes;
    std::memcpy(page + m_mainarea_sz_bytes + kSubPageSpare * static_cast<u32>(k) + kFirst, ecc + kFirst,
                NfcReedSolomonEcc::kParityBytes);
}

void BBMgr_MPF_Uboot::RearrangePageBuffer(unsigned char* page)
{
    constexpr u32 kSubPages = kMainBytes / kSubPageMain;
    unsigned char spare[kSpareBytes];
    std::memcpy(spare, page + kMainBytes, kSpareBytes);
    // From the last sub-page down: each main part moves up by the spare bytes of the sub-pages
    // before it, so no byte is overwritten before it has moved.
    for (u32 k = kSubPages; k-- > 0;) {
        unsigned char* const at = page + (kSubPageMain + kSubPageSpare) * k;
        std::memmove(at, page + kSubPageMain * k, kSubPageMain);
        std::memcpy(at + kSubPageMain, spare + kSubPageSpare * k, kSubPageSpare);
    }
}

// ---------------------------------------------------------------- power-up

int BBMgr_MPF_Uboot::BadBlocksReadNotify()
{
    int result = BBMgr_GenericMPF::BadBlocksReadNotify();
    // The socket fails after the event-log line; answers false when no socket is left.
    auto fail = [&](const char* fmt, int s, u32 blk) {
        const std::string text = AlgFormat(fmt, s, static_cast<int>(blk));
        m_flash_api->EvtLogWrite(text.c_str());
        if (!m_flash_api->DUTFailReport(AlgorithmTypes::BADBLOCK, static_cast<u8>(1u << s), 0, 0))
            result = 1;
    };
    for (int s = 0; s < kNumSockets; ++s) {
        bool failed = false;
        const u32 listed = ListedCount(s);
        for (u32 i = 0; i < listed && !failed; ++i) {
            const u32 b = m_bad_blk_table[s][i].blk_num;
            if (b >= m_dev_blocks - 4) {
                fail("Device failed due to bad block in table area: skt:%d blkNum:%d", s, b);
                failed = true;
            }
        }
        // Bad blocks may push a partition's data onto the table blocks, which the tables overwrite.
        const u32 dataInTables = failed ? QMPPartitionInfo::kNoBlock : DataBlockInTableArea(s);
        if (dataInTables != QMPPartitionInfo::kNoBlock)
            fail("Device failed due to partition data in table area: skt:%d blkNum:%d", s, dataInTables);
    }
    return result;
}

u32 BBMgr_MPF_Uboot::DataBlockInTableArea(int s) const
{
    const u32* const map = m_qmp.m_blk_map[s];
    if (map == nullptr)
        return QMPPartitionInfo::kNoBlock;
    for (u32 n = 0; n < m_qmp.m_part_num; ++n) {
        if (!m_qmp.IsPartitionUsed(n))
            continue;
        const u32 S = m_qmp.m_part_start[n];
        for (u32 k = S; k < S + m_qmp.m_part_length[n] && k < m_dev_blocks; ++k)
            if (map[k] != QMPPartitionInfo::kNoBlock && map[k] >= m_dev_blocks - 2)
                return map[k];
    }
    return QMPPartitionInfo::kNoBlock;
}

int BBMgr_MPF_Uboot::BB_QueryStyle()
{
    return BBMARK_PAGECHECK;
}

int BBMgr_MPF_Uboot::BB_InitialHandleBBMark()
{
    std::memset(m_bb_info, 0, m_dev_blocks);
    return 1;
}

int BBMgr_MPF_Uboot::BB_MarkQueryPage(int n, int, int& page, u16* expect, u16* mask)
{
    page = n;
    std::memcpy(expect, m_mark_expect, m_page_sz_bytes * sizeof(u16));
    std::memcpy(mask, m_mark_mask, m_page_sz_bytes * sizeof(u16));
    return 1;
}

int BBMgr_MPF_Uboot::BB_MarkAnalyzePageResult(int, int blk, u16* data)
{
    // Bad on a socket only when all three bytes differ there.
    const u16 v = static_cast<u16>(data[kCheckPositions[0]] & data[kCheckPositions[1]] & data[kCheckPositions[2]]);
    if (v != 0 && blk >= 0 && static_cast<u32>(blk) < m_dev_blocks)
        m_bb_info[blk] = static_cast<u8>(v & 0xFF);
    return 0;
}

int BBMgr_MPF_Uboot::BB_MarkGetNumPages(int)
{
    return 1;
}

int BBMgr_MPF_Uboot::BB_GetBadBlockInfo(u8* badBlockInfo)
{
    std::memcpy(badBlockInfo, m_bb_info, m_dev_blocks);
    return 1;
}
