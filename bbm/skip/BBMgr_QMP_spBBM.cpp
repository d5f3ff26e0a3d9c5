#include "bbm/skip/BBMgr_QMP_spBBM.h"

#include <algorithm>
#include <new>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_QMP_spBBM, "QMP with Special BB Mark", 0xDB, "BBMgr_QMPwithSpecialBBM")

namespace {

const char kWidthText[] = "DEVICE WIDTH not supported!\n";

// Compared items of a mask: the whole word, or the low byte (an 8-bit device's data, or the
// first byte of a 16-bit word).
constexpr u16 kCompareWord = 0x0000;
constexpr u16 kCompareLowByte = 0xFF00;
constexpr u16 kIgnored = 0xFFFF;

}  // namespace

BBMgr_QMP_spBBM::BBMgr_QMP_spBBM(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : BBMgr_QualcommMPF(p, bbmark_offset)
{
    dbgprintf("BBMgr_QMP_spBBM construct\n");
}

int BBMgr_QMP_spBBM::Initialize()
{
    dbgprintf("BBMgr_QMP_spBBM Initialize()\n");
    if (BBMgr_QualcommMPF::Initialize() != 0)
        return 1;
    if (m_BBTable == nullptr && m_dev_blocks <= kMaxTableBytes)
        m_BBTable.reset(new (std::nothrow) u8[m_dev_blocks]());
    if (m_BBTable == nullptr) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Not Enough Available Memory., NULL == m_BBTable\n");
        return 1;
    }

    // Each setting is taken when it lies in range of the values already taken (and fits the
    // member); else the default stays.
    auto take = [this](const char* key, u16& member, u16 preset, u64 limit, bool inclusive) {
        member = preset;
        u32 v = 0;
        if (m_flash_api->SFValueGet(key, &v) && v <= 0xFFFFu && (inclusive ? v <= limit : v < limit))
            member = static_cast<u16>(v);
    };
    take("BBM location Page within Block", m_mark_page, 0, m_pages_per_blk, false);
    take("BBM location Pages", m_mark_pages, 2, static_cast<u64>(m_pages_per_blk) - m_mark_page, true);
    take("BBM location in Main Area", m_mark_pos, 0, m_mainarea_sz, false);
    take("BBM bytes in Main Area", m_mark_bytes, static_cast<u16>(m_dev_word_size),
         (static_cast<u64>(m_mainarea_sz) - m_mark_pos) * m_dev_word_size, true);

    m_flash_api->EvtLogWrite("If use the BBM specified BBM detection, then:\n");
    std::string line = AlgFormat("BB location in Main Area: #%d(byte or word, depends on device, 0 based), takes #%d "
                                 "bytes\n",
                                 static_cast<int>(m_mark_pos), static_cast<int>(m_mark_bytes));
    m_flash_api->EvtLogWrite(line.c_str());
    line = AlgFormat("In page #%d to #%d, (0 based) of each block\n", static_cast<int>(m_mark_page),
                     static_cast<int>(m_mark_page) + static_cast<int>(m_mark_pages) - 1);
    m_flash_api->EvtLogWrite(line.c_str());
    m_flash_api->EvtLogWrite("----------------------------------------------\n");
    return 0;
}

int BBMgr_QMP_spBBM::BB_QueryStyle()
{
    return BBMARK_PAGECHECK;
}

int BBMgr_QMP_spBBM::BB_InitialHandleBBMark()
{
    if (m_BBTable != nullptr)
        std::fill(m_BBTable.get(), m_BBTable.get() + m_dev_blocks, u8{0});
    return 1;
}

int BBMgr_QMP_spBBM::BB_MarkQueryPage(int n, int blk, int& page, u16* expect, u16* mask)
{
    (void)blk;
    page = static_cast<int>(m_mark_page) + n;
    // Every item expects erased data and is not compared, the spare area's too.
    const u32 items = m_page_size + m_spare_sz;
    std::fill(expect, expect + items, kIgnored);
    std::fill(mask, mask + items, kIgnored);
    if (m_dev_word_size == 1) {
        std::fill(mask + m_mark_pos, mask + m_mark_pos + m_mark_bytes, kCompareLowByte);
    } else if (m_dev_word_size == 2) {
        for (u32 i = 0; i < m_mark_bytes; i += 2)
            mask[m_mark_pos + i / 2] = i + 1 < m_mark_bytes ? kCompareWord : kCompareLowByte;
    } else {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, kWidthText);
        return 0;
    }
    return 1;
}

int BBMgr_QMP_spBBM::BB_MarkAnalyzePageResult(int n, int blk, u16* data)
{
    (void)n;
    u32 bits = 0;
    if (m_dev_word_size == 1) {
        for (u32 i = 0; i < m_mark_bytes; ++i)
            bits |= data[m_mark_pos + i];
    } else if (m_dev_word_size == 2) {
        for (u32 i = 0; i < m_mark_bytes; i += 2)
            bits |= data[m_mark_pos + i / 2];
    } else {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, kWidthText);
        return 0;
    }
    // The four sockets only: no stop bits, the scan goes on.
    bits &= 0x0F;
    if (m_BBTable != nullptr && blk >= 0 && static_cast<u32>(blk) < m_dev_blocks)
        m_BBTable[static_cast<u32>(blk)] = static_cast<u8>(m_BBTable[static_cast<u32>(blk)] | bits);
    return static_cast<int>(bits);
}

int BBMgr_QMP_spBBM::BB_MarkGetNumPages(int blk)
{
    (void)blk;
    return m_mark_pages;
}

int BBMgr_QMP_spBBM::BB_GetBadBlockInfo(u8* badBlockInfo)
{
    if (m_BBTable == nullptr)
        return 0;
    std::copy(m_BBTable.get(), m_BBTable.get() + m_dev_blocks, badBlockInfo);
    return 1;
}

BBMgr_QMP_spBBM::~BBMgr_QMP_spBBM()
{
    dbgprintf("BBMgr_QMP_spBBM Destruct()\n");
    m_BBTable.reset();
}
