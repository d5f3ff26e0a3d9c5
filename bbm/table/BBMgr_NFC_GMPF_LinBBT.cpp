#include "bbm/table/BBMgr_NFC_GMPF_LinBBT.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/codes/NfcReedSolomonEcc.h"
#include "bbm/table/LinuxBbtPage.h"
#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_NFC_GMPF_LinBBT, "Multi-Partition w NFC an BBT", 0xA0, "BBMgr_NFC_GMPF_LinBBT")

namespace {

// Page bytes of the table: the table, the signature record and its parity.
constexpr u32 kRecordAt = 512;
constexpr u32 kParityAt = 519;
constexpr u32 kTableBytes = 528;

}  // namespace

int BBMgr_NFC_GMPF_LinBBT::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    // The table holds 2048 blocks in front of the record, which the page must hold.
    if (m_dev_blocks > kMaxBlocks || m_page_sz_bytes < kTableBytes) {
        const std::string text =
            AlgFormat("Multi-Partition w NFC an BBT needs at most %u blocks and pages of at least %u bytes, not %u "
                      "blocks of %u-byte pages",
                      kMaxBlocks, kTableBytes, m_dev_blocks, m_page_sz_bytes);
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
        return 1;
    }
    if (m_qmp.ReadSettings(*this, QMPPartitionInfo::kQmpPrefix, true) != 0)
        return 1;
    for (u32 b = 0; b < m_dev_blocks; ++b)
        m_flash_api->SetBlockFlag(kBlockFlagProgram, b, 0);
    // No partition used: no table.
    m_bbt_start = m_dev_blocks;
    u32 last = QMPPartitionInfo::kPartitions;
    for (u32 n = 0; n < QMPPartitionInfo::kPartitions; ++n) {
        if (!m_qmp.IsPartitionUsed(n))
            continue;
        const u32 start = m_qmp.m_part_start[n];
        const int64_t dataEnd = static_cast<int64_t>(static_cast<int32_t>(start)) + m_qmp.m_part_length[n];
        if (static_cast<int32_t>(start) < 0 || start > m_dev_blocks) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Partition Start Address is invalid value.");
            return 1;
        }
        if (dataEnd < 0 || dataEnd > m_dev_blocks) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Partition Length is invalid value.");
            return 1;
        }
        for (u32 b = start; b < dataEnd; ++b)
            m_flash_api->SetBlockFlag(kBlockFlagProgram, b, 1);
        m_bbt_start = start;
        last = n;
    }
    if (last == QMPPartitionInfo::kPartitions || m_bbt_start == m_qmp.m_part_start[0])
        m_bbt_start = m_dev_blocks;
    if (m_qmp.AllocateMaps(*this) != 0)
        return 1;
    if (m_table_page.empty() && !m_table_page.Allocate(m_flash_api, m_page_sz_bytes, kNoMemoryText))
        return 1;
    if (m_qmp.BuildFixedDescriptor(*this, kMarks) != 0)
        return 1;
    // The tables go with the last partition's data blocks: the image must reach the last one.
    if (m_bbt_start < m_dev_blocks && m_qmp.m_part_length[last] != 0)
        LayoutImageBlocksSet(m_bbt_start, m_bbt_start + m_qmp.m_part_length[last] - 1);
    // Page 0 of every programmed block from the table's first block on is the table page, whole:
    // the image's data there would be lost.
    m_table_pages.clear();
    for (u32 b = m_bbt_start; b < m_dev_blocks; ++b)
        if (m_flash_api->GetBlockFlag(kBlockFlagProgram, b) != 0)
            m_table_pages.push_back({b, 0, 1});
    ImagePageBytesReplacedSet(m_table_pages.data(), static_cast<u32>(m_table_pages.size()));
    return 0;
}

// ---------------------------------------------------------------- blocks and pages

int BBMgr_NFC_GMPF_LinBBT::BlockNumTranslate(u32 blk, u32* dev)
{
    return BlockNumTranslate(blk, dev, 0);
}

int BBMgr_NFC_GMPF_LinBBT::BlockNumTranslate(u32 blk, u32* dev, u32)
{
    m_qmp.Translate(blk, dev, m_dev_blocks);
    // A socket out of the run (one failed for its partitions may map past the device) does not
    // stop the others.
    const u16 active = LM_PhapiInitialized().ActiveDUTMaskGet();
    for (int s = 0; s < kNumSockets; ++s) {
        if (dev[s] >= m_dev_blocks && (active & (1u << s)) != 0) {
            ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
            return 1;
        }
    }
    return 0;
}

int BBMgr_NFC_GMPF_LinBBT::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    if (blk >= NumBlocksProgGet() || page >= m_pages_per_blk) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    mode = DATA_MODE_GANG;
    const int r = BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    if (r != 0 || blk < m_bbt_start || page != 0)
        return r;
    dbgprintf("\n Location of BBT is Block# %d; page %d\n", blk, page);
    mode = DATA_MODE_PER_DUT;
    for (int s = 0; s < kNumSockets; ++s)
        buf[s] = m_table_page[s];
    return 0;
}

int BBMgr_NFC_GMPF_LinBBT::PageDataGetRead(u32 blk, u32 page, u8*& buf, ImagePageInfo& info)
{
    DATA_MODE_E mode = DATA_MODE_GANG;
    u8* pages[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
    const int r = BadBlockMgr::PageDataGet(blk, page, mode, pages, info);
    buf = pages[0];
    return r;
}

// ---------------------------------------------------------------- power-up

int BBMgr_NFC_GMPF_LinBBT::BadBlocksReadNotify()
{
    dbgprintf("\nBBMgr_NFC_GMPF_LinBBT::BadBlocksReadNotify()\n");
    const int result = BadBlockMgr::BadBlocksReadNotify();
    if (result != 0)
        return result;
    dbgprintf("\nBBMgr_NFC_GMPF_LinBBT::BadBlocksReadNotify(); Build BBT\n");
    for (int s = 0; s < kNumSockets; ++s)
        BuildTable(s);
    dbgprintf("\nCall:  BBMgr_NFC_GMPF_LinBBT::MapBlocks()\n");
    dbgprintf("BBMgr_NFC_GMPF_LinBBT::MapBlocks()\n");
    return MapBlocks();
}

void BBMgr_NFC_GMPF_LinBBT::BuildTable(int s)
{
    u8* const page = m_table_page[s];
    if (page == nullptr)
        return;
    std::fill(page, page + m_page_sz_bytes, 0xFF);
    if (m_dev_word_size == 2)
        LinuxBbtPage::PlaceSwappedSignatureRecord(page + kRecordAt, LinuxBbtPage::Table::Main);
    else
        LinuxBbtPage::PlaceSignatureRecord(page + kRecordAt, LinuxBbtPage::Table::Main);
    if (m_bad_blk_table[s] != nullptr)
        LinuxBbtPage::ClearBadBlocks(page, kMaxBlocks / 4, m_bad_blk_table[s], ListedCount(s));
    NfcReedSolomonEcc::Encode(page, page + kParityAt);
    dbgprintf("\n ECC for Socket# %d: ", static_cast<int>(SocketNumChange(static_cast<u32>(s) + 1)));
    for (u32 i = 0; i < NfcReedSolomonEcc::kParityBytes; ++i)
        dbgprintf("%02X ", page[kParityAt + i]);
    dbgprintf("\n");
}

int BBMgr_NFC_GMPF_LinBBT::FillBadBlocksWithZeros()
{
    return 1;
}
