#include "bbm/table/BBMgr_GMPF_NFC_IMX35_BBT.h"

#include <cstring>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/codes/NfcReedSolomonEcc.h"
#include "frame/LM_Phapi.h"
#include "include/AlgError.h"

BB_SCHEME(BBMgr_GMPF_NFC_IMX35_BBT, "Generic MPF NFC_IMX35_ECC & BBT", 0xDC, "BBMgr_GMPF_NFC_IMX35_BBT")

namespace {

const char* const kNoMemory = "Malloc is not successful.";

// "Debug Messages in Eventlog", read at every Initialize.
u32 alg_debug1 = 0;

// Sub-page layout: 512 main bytes, spare bytes 0-6 under the parity, 9 parity bytes.
constexpr u32 kSubPage = 528;
constexpr u32 kRecordAt = 512;
constexpr u32 kParityAt = 519;
// Two sub-pages hold the table.
constexpr u32 kTablePageBytes = 2 * kSubPage;

void Log(FlashProgAPI* api, const std::string& text)
{
    api->EvtLogWrite(text.c_str());
}

}  // namespace

const unsigned char BBMgr_GMPF_NFC_IMX35_BBT::kMainParity[9] = {0xC8, 0x7C, 0xA1, 0xAC, 0xF5,
                                                                0xD9, 0x62, 0xB7, 0xEB};
const unsigned char BBMgr_GMPF_NFC_IMX35_BBT::kMirrorParity[9] = {0xC8, 0x2B, 0x8B, 0xC6, 0x30,
                                                                  0x9A, 0xEB, 0x9B, 0x35};

BBMgr_GMPF_NFC_IMX35_BBT::~BBMgr_GMPF_NFC_IMX35_BBT()
{
    m_bbt.Release(m_flash_api);
}

int BBMgr_GMPF_NFC_IMX35_BBT::ComputeNFC_ECC_IMX35(unsigned char* page, unsigned char* out, int offset)
{
    return NfcReedSolomonEcc::ComputeNFC_ECC_IMX35(page, out, offset);
}

int BBMgr_GMPF_NFC_IMX35_BBT::ParityCheck(FlashProgAPI* api, unsigned char* subPage)
{
    unsigned char computed[NfcReedSolomonEcc::kParityBytes];
    ComputeNFC_ECC_IMX35(subPage, computed, 0);
    if (alg_debug1 >= 1)
        Log(api, AlgFormat("ecc-SanityChk %X %X %X %X %X %X %X %X %X", computed[0], computed[1], computed[2],
                           computed[3], computed[4], computed[5], computed[6], computed[7], computed[8]));
    for (int j = 0; j < NfcReedSolomonEcc::kParityBytes; ++j) {
        const unsigned char stored = subPage[kParityAt + static_cast<u32>(j)];
        if (computed[j] != stored) {
            Log(api, AlgFormat("BB-TABLE ECC Calculation Error! %X %X %X ", j, stored, computed[j]));
            ALG_RAISE(api, ALG_ERR_SETUP, "Bbt0 Signature has wrong ECC value.");
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- Initialize

int BBMgr_GMPF_NFC_IMX35_BBT::Initialize()
{
    m_bbt_part_added = 0;
    m_flash_api->SFValueGet("BB-Table Partition Added", &m_bbt_part_added);
    alg_debug1 = 0;
    m_flash_api->SFValueGet("Debug Messages in Eventlog", &alg_debug1);
    Log(m_flash_api, AlgFormat("BBMgr_GMPF_NFC_IMX35_BBT was built on %s %s    Bbt-P?:%d dbg:%d", __DATE__, __TIME__,
                               m_bbt_part_added, alg_debug1));
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    // The table describes at most 4096 blocks in two sub-pages, which the page must hold.
    if (m_dev_blocks > kMaxBlocks || m_page_sz_bytes < kTablePageBytes) {
        const std::string text =
            AlgFormat("Generic MPF NFC_IMX35_ECC & BBT needs at most %u blocks and pages of at least %u bytes, not %u "
                      "blocks of %u-byte pages",
                      kMaxBlocks, kTablePageBytes, m_dev_blocks, m_page_sz_bytes);
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
        return 1;
    }
    if (m_bbt.AllocatePages(*this, kNoMemory) != 0 || m_bbt.ReadPartitions(*this, kNoMemory) != 0 ||
        m_bbt.BuildDescriptor(*this) != 0)
        return 1;
    // The tables go with the image's last two blocks where they are programmed, and take their
    // page 0 whole.
    if (m_bbt_part_added == 0) {
        const u32 main = m_dev_blocks - 1;
        const u32 mirror = m_dev_blocks - 2;
        const bool withMirror = m_bbt.Selected(mirror);
        if (m_bbt.Selected(main))
            LayoutImageBlocksSet(withMirror ? mirror : main, main);
        else if (withMirror)
            LayoutImageBlocksSet(mirror, mirror);
    }
    m_bbt.TablePagesReplacedSet(*this, m_bbt_part_added == 0 ? 2 : 0);
    return 0;
}

// ---------------------------------------------------------------- blocks and pages

int BBMgr_GMPF_NFC_IMX35_BBT::BlockNumTranslate(u32 blk, u32* dev)
{
    if (blk > m_dev_blocks - 1) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETUP, "Wrong Block # Passed In");
        return 1;
    }
    m_bbt.Translate(blk, dev, m_dev_blocks);
    return 0;
}

u32 BBMgr_GMPF_NFC_IMX35_BBT::NumBlocksProgGet()
{
    return m_dev_blocks;
}

u32 BBMgr_GMPF_NFC_IMX35_BBT::NumBlocksReadGet()
{
    return NumBlocksProgGet();
}

int BBMgr_GMPF_NFC_IMX35_BBT::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    const int r = BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    mode = DATA_MODE_GANG;
    if (r != 0 || blk < m_dev_blocks - 2 || page != 0)
        return r;
    Log(m_flash_api, AlgFormat("PageDataGet Blk:%d P:%d S:%d BBT-Partition? %X", blk, page, m_page_sz_bytes,
                               m_bbt_part_added));
    if (m_bbt_part_added != 0)
        return 0;
    mode = DATA_MODE_PER_DUT;
    m_bbt.m_table_page.Fill(0xFF);
    const u16 active = LM_PhapiInitialized().ActiveDUTMaskGet();
    for (int s = 0; s < kNumSockets; ++s) {
        if ((active & (1u << s)) == 0)
            continue;
        if (BuildTable(s, blk) != 0)
            return 1;
        buf[s] = m_bbt.m_table_page[s];
    }
    if (alg_debug1 >= 1)
        Log(m_flash_api, AlgFormat("Added BB-TABLE in image.bin %d %d %x %x", blk, page, buf[0][kRecordAt],
                                   buf[0][kRecordAt + 1]));
    return 0;
}

int BBMgr_GMPF_NFC_IMX35_BBT::BuildTable(int s, u32 blk)
{
    u8* const page = m_bbt.m_table_page[s];
    const bool main = blk == m_dev_blocks - 1;
    LinuxBbtPage::PlaceSignatureRecord(page + kRecordAt, main ? LinuxBbtPage::Table::Main : LinuxBbtPage::Table::Mirror);
    std::memcpy(page + kParityAt, main ? kMainParity : kMirrorParity, NfcReedSolomonEcc::kParityBytes);
    // The encoder must give the stored parity of the empty table's signature sub-page.
    if (ParityCheck(m_flash_api, page) != 0)
        return 1;
    const u32 listed = ListedCount(s);
    const BadBlkTable* const list = m_bad_blk_table[s];
    if (list != nullptr) {
        LinuxBbtPage::ClearBadBlocks(page, kMaxBlocks / 4, list, listed, LinuxBbtPage::Placement::SecondSubPage);
        if (alg_debug1 >= 2)
            for (u32 i = 0; i < listed; ++i) {
                const u32 b = list[i].blk_num;
                if (b >= kMaxBlocks)
                    continue;
                const u32 at = LinuxBbtPage::TableByteAt(b / 4, LinuxBbtPage::Placement::SecondSubPage);
                Log(m_flash_api, AlgFormat("Dut: %x Tbl:%x: Adding B.Blk# %4d loc:%4x dat:%2x %2x",
                                           static_cast<int>(SocketNumChange(static_cast<u32>(s) + 1)),
                                           m_dev_blocks - blk, b, at, page[at], b % 4));
            }
    }
    if (m_dev_word_size == 2)
        BBMgr_SwapEndian(page, m_page_sz_bytes, nullptr, 16);
    for (u32 k = 0; k < 2; ++k) {
        u8* const parity = page + kSubPage * k + kParityAt;
        ComputeNFC_ECC_IMX35(page, parity, static_cast<int>(kSubPage * k));
        if (alg_debug1 >= 2 - k)
            Log(m_flash_api, AlgFormat(k == 0 ? "ecc-tbl0Check %X %X %X %X %X %X %X %X %X"
                                              : "ecc-tbl1Check %X %X %X %X %X %X %X %X %X",
                                       parity[0], parity[1], parity[2], parity[3], parity[4], parity[5], parity[6],
                                       parity[7], parity[8]));
    }
    return 0;
}

// ---------------------------------------------------------------- power-up

int BBMgr_GMPF_NFC_IMX35_BBT::BadBlocksReadNotify()
{
    const int result = BadBlockMgr::BadBlocksReadNotify();
    if (result != 0)
        return result;
    // With the tables in the image every partition is skip-mapped.
    const u32 placedFrom = m_bbt.m_max_partitions == 0 || m_bbt_part_added != 0 ? QMPPartitionInfo::kPartitions
                                                                                 : m_bbt.m_max_partitions - 1;
    const int mapped = m_bbt.MapBlocks(*this, placedFrom);
    if (alg_debug1 != 0)
        m_bbt.PrintTables(*this);
    return mapped != 0 || m_bbt.NoSocketLeft() ? 1 : 0;
}

int BBMgr_GMPF_NFC_IMX35_BBT::HasSpecialBBmark()
{
    return 1;
}

BBMarkDescriptor* BBMgr_GMPF_NFC_IMX35_BBT::GetSpecialBBmark()
{
    return m_bbt.m_qmp.m_special_bbmark;
}

u32 BBMgr_GMPF_NFC_IMX35_BBT::GetNumBlocksPreProg()
{
    return 1;
}

int BBMgr_GMPF_NFC_IMX35_BBT::GetPreProgBlock(u32, u32* dev)
{
    BlockNumTranslate(m_dev_blocks - 1, dev);
    Log(m_flash_api, AlgFormat("PreProgram (BB-table) Block # %d ", m_dev_blocks - 1));
    return static_cast<int>(m_dev_blocks - 1);
}

int BBMgr_GMPF_NFC_IMX35_BBT::BB_QueryStyle()
{
    return BBMARK_TABLE;
}

int BBMgr_GMPF_NFC_IMX35_BBT::BB_InitialHandleBBMark()
{
    return m_bbt.InitialHandleBBMark(*this);
}

int BBMgr_GMPF_NFC_IMX35_BBT::BB_TableQueryPage(int n, int& blk, int& page)
{
    return m_bbt.TableQueryPage(*this, n, blk, page);
}

int BBMgr_GMPF_NFC_IMX35_BBT::BB_TableAnalyzeResult(int n, u16** data)
{
    const u32 block = m_dev_blocks - ImxBbtBlocks::kTablePages + static_cast<u32>(n);
    const std::string search = AlgFormat("GMPF_NFC_IMX_ECC- Searching BB-tbl pageindex:#%d Blk#:%x Psize:%X", n, block,
                                         m_page_size);
    if (alg_debug1 != 0 && n == 0)
        Log(m_flash_api, search);
    if (alg_debug1 > 2 && n < 10)
        Log(m_flash_api, search);
    ImxBbtBlocks::TableRead how;
    how.recordAt = kRecordAt;
    how.placement = LinuxBbtPage::Placement::SecondSubPage;
    how.read = [&](int s, const u8* page) {
        if (alg_debug1 > 1)
            Log(m_flash_api, AlgFormat("GMPF_NFC_IMX_ECC- Hello=>Dut:%d Page:%x indx:%d p_size:%x A_dut:%x dut:%x,%X %x", s,
                                       block, n, m_page_size, LM_PhapiInitialized().ActiveDUTMaskGet(), s,
                                       page[kRecordAt], page[kRecordAt + 1]));
    };
    how.found = [&](int s) {
        if (alg_debug1 != 0)
            Log(m_flash_api, AlgFormat("BB-Signature found in device: %d  block: %d  index: %d",
                                       static_cast<int>(SocketNumChange(static_cast<u32>(s) + 1)), block, n));
    };
    how.ownBlock = [&](int s, u32 b) {
        if (alg_debug1 == 0)
            return;
        Log(m_flash_api, AlgFormat("BBmark found: s:%d b:%d i:%d, Enabling Erase & Program for BBTABLE block.",
                                   static_cast<int>(SocketNumChange(static_cast<u32>(s) + 1)), b, n));
        m_flash_api->SetBlockFlag(kBlockFlagErase, m_dev_blocks - 1, 1);
        m_flash_api->SetBlockFlag(kBlockFlagProgram, m_dev_blocks - 1, 1);
        m_flash_api->BlockFlagsCommit();
    };
    return m_bbt.TableAnalyzeResult(*this, n, data, how);
}

int BBMgr_GMPF_NFC_IMX35_BBT::BB_TableGetNumPages()
{
    return ImxBbtBlocks::kTablePages;
}

int BBMgr_GMPF_NFC_IMX35_BBT::BB_GetBadBlockInfo(u8* badBlockInfo)
{
    return m_bbt.GetBadBlockInfo(*this, badBlockInfo);
}
