#include "bbm/table/BBMgr_GMPF_NFC_IMX_ECC_BBT.h"

#include <cstring>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/codes/SmartMediaEcc.h"
#include "frame/LM_Phapi.h"
#include "include/AlgError.h"

BB_SCHEME(BBMgr_GMPF_NFC_IMX_ECC_BBT, "Generic MPF NFC_IMX_ECC & BBT", 0xAD, "BBMgr_GMPF_NFC_IMX_ECC_BBT")

namespace {

const char* const kNoMemory = "Malloc is not successful.";
const char* const kDebugKey = "Debug Messages in Eventlog";

// "Debug Messages in Eventlog", read again at each power-up, map and table read.
u32 alg_debug = 0;

// The record the template page begins with and the table carries: "Bbt0", 0x01, 0xFF.
constexpr u32 kRecordBytes = 6;
// Bytes 0-511 under the 3-byte code.
constexpr u32 kCodedBytes = 512;

void Log(FlashProgAPI* api, const std::string& text)
{
    api->EvtLogWrite(text.c_str());
}

int SocketShown(int s)
{
    return static_cast<int>(BadBlockMgr::SocketNumChange(static_cast<u32>(s) + 1));
}

}  // namespace

BBMgr_GMPF_NFC_IMX_ECC_BBT::~BBMgr_GMPF_NFC_IMX_ECC_BBT()
{
    m_bbt.Release(m_flash_api);
}

// ---------------------------------------------------------------- Initialize

int BBMgr_GMPF_NFC_IMX_ECC_BBT::Initialize()
{
    Log(m_flash_api, AlgFormat("BBMgr_GMPF_NFC_IMX_ECC_BBT was built on %s %s", __DATE__, __TIME__));
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    // The table of 4 L blocks, the record and both codes behind it, and the 512 coded bytes must
    // lie in the page.
    const u32 L = TableBytes();
    if (m_dev_blocks > 4 * L || m_page_sz_bytes < kCodedBytes || m_page_sz_bytes < L + kRecordBytes + 5) {
        const std::string text =
            AlgFormat("Generic MPF NFC_IMX_ECC & BBT needs at most %u blocks (4 for each of the %u table bytes) and "
                      "pages of at least %u bytes, not %u blocks of %u-byte pages",
                      4 * L, L, kCodedBytes, m_dev_blocks, m_page_sz_bytes);
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
        return 1;
    }
    if (m_bbt.AllocatePages(*this, kNoMemory) != 0 || m_bbt.ReadPartitions(*this, kNoMemory) != 0 ||
        m_bbt.BuildDescriptor(*this) != 0)
        return 1;
    // The template page is the image's last block's: the image must reach it where it is programmed.
    if (m_bbt.Selected(m_dev_blocks - 1))
        LayoutImageBlocksSet(m_dev_blocks - 1, m_dev_blocks - 1);
    return 0;
}

// ---------------------------------------------------------------- blocks and pages

int BBMgr_GMPF_NFC_IMX_ECC_BBT::BlockNumTranslate(u32 blk, u32* dev)
{
    if (blk > m_dev_blocks - 1) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETUP, "Wrong Block # Passed In");
        return 1;
    }
    m_bbt.Translate(blk, dev, m_dev_blocks);
    return 0;
}

u32 BBMgr_GMPF_NFC_IMX_ECC_BBT::NumBlocksProgGet()
{
    return m_dev_blocks;
}

u32 BBMgr_GMPF_NFC_IMX_ECC_BBT::NumBlocksReadGet()
{
    return NumBlocksProgGet();
}

int BBMgr_GMPF_NFC_IMX_ECC_BBT::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    const int r = BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    mode = DATA_MODE_GANG;
    if (r != 0 || blk < m_dev_blocks - 1 || page != 0)
        return r;
    mode = DATA_MODE_PER_DUT;
    const u8* const image = buf[0];
    for (int s = 0; s < kNumSockets; ++s)
        std::memcpy(m_bbt.m_table_page[s], image, m_page_sz_bytes);
    if (!LinuxBbtPage::HasSignatureRecord(m_bbt.m_table_page[0], LinuxBbtPage::Table::Main)) {
        Log(m_flash_api, AlgFormat("BB-TABLE not found in image.bin - %d", page));
        ALG_RAISE(m_flash_api, ALG_ERR_SETUP, "Bbt0 Signature not found in image.bin");
        return 1;
    }
    const u32 L = TableBytes();
    for (int s = 0; s < kNumSockets; ++s) {
        u8* const p = m_bbt.m_table_page[s];
        std::memset(p, 0xFF, L);
        unsigned char record[LinuxBbtPage::kRecordBytes];
        LinuxBbtPage::PlaceSignatureRecord(record, LinuxBbtPage::Table::Main);
        std::memcpy(p + L, record, kRecordBytes);
        if (m_bad_blk_table[s] != nullptr)
            LinuxBbtPage::ClearBadBlocks(p, L, m_bad_blk_table[s], ListedCount(s));
        if (m_dev_word_size == 2)
            BBMgr_SwapEndian(p, m_page_sz_bytes, nullptr, 16);
        const u32 e = make_ecc_512byte(p);
        const u32 c = make_ecc_3byte(p + L);
        p[L + 6] = static_cast<u8>(e);
        p[L + 7] = static_cast<u8>(e >> 8);
        p[L + 8] = static_cast<u8>(e >> 16);
        p[L + 9] = static_cast<u8>(c);
        p[L + 10] = static_cast<u8>(c >> 8);
        buf[s] = p;
    }
    return 0;
}

// ---------------------------------------------------------------- power-up

int BBMgr_GMPF_NFC_IMX_ECC_BBT::BadBlocksReadNotify()
{
    const int result = BadBlockMgr::BadBlocksReadNotify();
    if (result != 0)
        return result;
    m_flash_api->SFValueGet(kDebugKey, &alg_debug);
    const u32 placedFrom =
        m_bbt.m_max_partitions == 0 ? QMPPartitionInfo::kPartitions : m_bbt.m_max_partitions - 1;
    const int mapped = m_bbt.MapBlocks(*this, placedFrom);
    m_flash_api->SFValueGet(kDebugKey, &alg_debug);
    if (alg_debug != 0)
        m_bbt.PrintTables(*this);
    return mapped != 0 || m_bbt.NoSocketLeft() ? 1 : 0;
}

int BBMgr_GMPF_NFC_IMX_ECC_BBT::HasSpecialBBmark()
{
    return 1;
}

BBMarkDescriptor* BBMgr_GMPF_NFC_IMX_ECC_BBT::GetSpecialBBmark()
{
    return m_bbt.m_qmp.m_special_bbmark;
}

u32 BBMgr_GMPF_NFC_IMX_ECC_BBT::GetNumBlocksPreProg()
{
    return 1;
}

int BBMgr_GMPF_NFC_IMX_ECC_BBT::GetPreProgBlock(u32, u32* dev)
{
    BlockNumTranslate(m_dev_blocks - 1, dev);
    Log(m_flash_api, AlgFormat("GMPF_NFC_IMX_ECC- PreProgram (BB-table) Block # %d ", m_dev_blocks - 1));
    return static_cast<int>(m_dev_blocks - 1);
}

int BBMgr_GMPF_NFC_IMX_ECC_BBT::BB_QueryStyle()
{
    return BBMARK_TABLE;
}

int BBMgr_GMPF_NFC_IMX_ECC_BBT::BB_InitialHandleBBMark()
{
    return m_bbt.InitialHandleBBMark(*this);
}

int BBMgr_GMPF_NFC_IMX_ECC_BBT::BB_TableQueryPage(int n, int& blk, int& page)
{
    return m_bbt.TableQueryPage(*this, n, blk, page);
}

int BBMgr_GMPF_NFC_IMX_ECC_BBT::BB_TableAnalyzeResult(int n, u16** data)
{
    if (n == 0)
        Log(m_flash_api, AlgFormat("GMPF_NFC_IMX_ECC- Searching BBTABLE pageindex:#%d %x", n, m_page_size));
    m_flash_api->SFValueGet(kDebugKey, &alg_debug);
    const u32 block = m_dev_blocks - ImxBbtBlocks::kTablePages + static_cast<u32>(n);
    ImxBbtBlocks::TableRead how;
    how.recordAt = TableBytes();
    how.placement = LinuxBbtPage::Placement::Linear;
    how.found = [&](int s) {
        if (alg_debug > 1)
            Log(m_flash_api,
                AlgFormat("BB-Signature found in device: %d  block: %d  index: %d", SocketShown(s), block, n));
    };
    how.ownBlock = [&](int s, u32 b) {
        if (alg_debug == 0)
            return;
        const int on = alg_debug >= 2 ? 1 : 0;
        Log(m_flash_api, AlgFormat(on != 0 ? "BBmark found: s:%d b:%d i:%d, Enabling Erase & Program for BBTABLE block."
                                           : "BBmark found: s:%d b:%d i:%d, Disabling Erase & Program for BBTABLE block.",
                                   SocketShown(s), b, n));
        m_flash_api->SetBlockFlag(kBlockFlagErase, m_dev_blocks - 1, on);
        m_flash_api->SetBlockFlag(kBlockFlagProgram, m_dev_blocks - 1, on);
        m_flash_api->BlockFlagsCommit();
    };
    return m_bbt.TableAnalyzeResult(*this, n, data, how);
}

int BBMgr_GMPF_NFC_IMX_ECC_BBT::BB_TableGetNumPages()
{
    return ImxBbtBlocks::kTablePages;
}

int BBMgr_GMPF_NFC_IMX_ECC_BBT::BB_GetBadBlockInfo(u8* badBlockInfo)
{
    return m_bbt.GetBadBlockInfo(*this, badBlockInfo);
}
