#include "bbm/skip/BBMgr_ReadBack.h"

#include <string>

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_ReadBack, "BBM_ReadBack", 0x8C, "BBMgr_ReadBack")

namespace {

const char* const kBanner[] = {
    "BBMgr_ReadBack::Initialize()\n",
    "\n!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n",
    "This BBM can only be used for 'Load Master' or 'Read Job'\n",
    "If you machine get dead while read or verify, Please ask Quarrick Algo Engineer\n",
    "wether the algo had handled the NULL return of data_p of PageDataGet() and PageDataGetRead() properly\n",
    "\nAnd, it's prefered to close the 'partial download' feature\n",
    "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n\n",
};

const char* const kReadBadWarning[] = {
    "As enabled to read the bad block, Please pay attention to the below settings:\n",
    "___1st, If it's a OneNand device, please disable the 'Spare Area' and 'Hardware ECC';\n",
    "___2nd, Verify may have errors because of the error-bits;\n\n",
};

}  // namespace

int BBMgr_ReadBack::Initialize()
{
    for (const char* line : kBanner)
        m_flash_api->EvtLogWrite(line);
    const int base = BadBlockMgr::Initialize();
    if (base != 0)
        return base;

    const u32 devBlocks = m_dev_blocks;
    const u32 imgBlocks = m_img_blocks;
    m_rb_read_bad = false;
    m_rb_move = false;
    m_rb_from = 0;
    m_rb_total = devBlocks < imgBlocks ? devBlocks : imgBlocks;
    m_rb_default_mark = true;
    ReleaseMark();

    u32 v = 0;
    if (m_flash_api->SFValueGet(kReadBadKey, &v))
        m_rb_read_bad = v != 0;
    if (m_flash_api->SFValueGet(kMoveKey, &v))
        m_rb_move = v != 0;
    if (m_flash_api->SFValueGet(kFromKey, &v))
        m_rb_from = v < (m_rb_move ? devBlocks : m_rb_total) ? v : 0;

    // The window's size: without a total, or with one that does not fit, all the blocks from the
    // start to the device's end (not moving, to the end of the image's blocks as well), so that
    // no chip block of the window lies beyond it; moving, it holds at most the image's blocks.
    const bool totalGiven = m_flash_api->SFValueGet(kTotalKey, &v);
    if (m_rb_move) {
        const u32 room = devBlocks - m_rb_from;
        m_rb_total = totalGiven && v != 0 && v <= imgBlocks && v <= room ? v : room;
        if (m_rb_total > imgBlocks)
            m_rb_total = imgBlocks;
    } else {
        const u32 room = m_rb_total - m_rb_from;
        m_rb_total = totalGiven && v != 0 && v <= room ? v : room;
    }

    u32 style = 0;
    if (m_flash_api->SFValueGet(kMarkStyleKey, &style) && style != 0) {
        // Only the mark codes describe a mark position.
        if (style > BBMARK_HIBYTE_ALL) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "'BBM RB: BB Mark Style' has bad value");
            return 1;
        }
        u32 loc = 0;
        if (!m_flash_api->SFValueGet(kMarkLocationKey, &loc)) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "'BBM RB: BB Mark Location' missed");
            return 1;
        }
        if (loc >= m_spare_sz) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "'BBM RB: BB Mark Location' has bad value");
            return 1;
        }
        m_rb_bbmark = static_cast<BBMarkDescriptor*>(
            HostMemGet(m_flash_api, static_cast<u64>(m_spare_sz) * 2 + 20, ALG_HERE));
        if (m_rb_bbmark == nullptr)
            return 1;
        for (u32 i = 0; i < loc; ++i)
            m_rb_bbmark[i] = BBMARK_SKIP;
        m_rb_bbmark[loc] = static_cast<BBMarkDescriptor>(style);
        for (u32 i = loc + 1; i <= m_spare_sz; ++i)
            m_rb_bbmark[i] = BBMARK_END;
        m_rb_default_mark = false;
        m_flash_api->EvtLogWrite(
            AlgFormat("BB mark located at #%dth of spare area, style is 0x%X\n", static_cast<int>(loc), style).c_str());
    }

    m_flash_api->EvtLogWrite("\nAccording the default settings and/or the special feature settings, \n");
    m_flash_api->EvtLogWrite("This BBM will work as below information: \n");
    if (m_rb_read_bad)
        for (const char* line : kReadBadWarning)
            m_flash_api->EvtLogWrite(line);
    const int first = static_cast<int>(m_rb_from);
    const int last = static_cast<int>(m_rb_from + m_rb_total - 1);
    m_flash_api->EvtLogWrite(
        AlgFormat("Only blocks #%dth ~ #%dth of the chip will be read and other location of the image file is meaningless\n",
                  first, last)
            .c_str());
    if (m_rb_move)
        m_flash_api->EvtLogWrite(
            AlgFormat("#%dth ~ #%dth blocks of the chip will located from 0th ~ #%dth blocks of the image file.\n", first,
                      last, static_cast<int>(m_rb_total - 1))
                .c_str());
    else
        m_flash_api->EvtLogWrite(
            AlgFormat("#%dth ~ #%dth blocks of the chip will located at the same location of the image file.\n", first,
                      last)
                .c_str());
    m_flash_api->EvtLogWrite(
        "\nPlease Note that this BBM may automatically adjust some parameters if you settings had been over range!\n");
    // Made for reads: the image outside the window is meaningless, as the banner says.
    ImageIsReadOutSet();
    return 0;
}

u32 BBMgr_ReadBack::NumBlocksProgGet()
{
    if (m_rb_move)
        return m_rb_total;
    return m_dev_blocks < m_img_blocks ? m_dev_blocks : m_img_blocks;
}

u32 BBMgr_ReadBack::NumBlocksReadGet()
{
    return NumBlocksProgGet();
}

int BBMgr_ReadBack::BlockNumTranslate(u32 img, u32* dev)
{
    const u32 chip = m_rb_move ? img + m_rb_from : img;
    for (int s = 0; s < kNumSockets; ++s)
        dev[s] = chip;
    if (!m_rb_read_bad)
        for (int s = 0; s < kNumSockets; ++s)
            if (Listed(s, chip))
                dbgprintf("BlockNumTranslate Bad block at dut #%d, block #%d\n", s, static_cast<int>(img));
    return 0;
}

int BBMgr_ReadBack::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    mode = DATA_MODE_GANG;
    u8* data = nullptr;
    const int r = PageDataGetRead(blk, page, data, info);
    for (int s = 0; s < kNumSockets; ++s)
        buf[s] = data;
    return r;
}

int BBMgr_ReadBack::PageDataGetRead(u32 blk, u32 page, u8*& data, ImagePageInfo& info)
{
    // Every page first: no pointer leaves the host's window.
    data = ImagePageAddress(blk, page, info, m_img_blocks);
    if (data == nullptr) {
        ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    if (!m_rb_move) {
        if (blk < m_rb_from || blk - m_rb_from >= m_rb_total) {
            data = nullptr;
            if (page == 0)
                dbgprintf("PageDataGetRead Block #%d over range A\n", static_cast<int>(blk));
            return 0;
        }
    } else if (blk >= m_rb_total) {
        data = nullptr;
        if (page == 0)
            dbgprintf("PageDataGetRead Block #%d over range B\n", static_cast<int>(blk));
        return 0;
    }
    if (!m_rb_read_bad) {
        const int s = FirstSocketListing(m_rb_move ? blk + m_rb_from : blk);
        if (s >= 0) {
            data = nullptr;
            if (page == 0)
                dbgprintf("PageDataGetRead Bad block at dut #%d, block #%d\n", s, static_cast<int>(blk));
        }
    }
    return 0;
}

bool BBMgr_ReadBack::LeavesImageBlockOut(u32 blk) const
{
    const bool inWindow = m_rb_move ? blk < m_rb_total : blk >= m_rb_from && blk - m_rb_from < m_rb_total;
    if (!inWindow)
        return true;
    return !m_rb_read_bad && FirstSocketListing(m_rb_move ? blk + m_rb_from : blk) >= 0;
}

int BBMgr_ReadBack::BadBlocksReadNotify()
{
    // The lists hold at most the maximum number of bad blocks and one more, and this scheme
    // checks no maximum: bad blocks beyond those listed cannot be left out.
    if (!m_rb_read_bad)
        for (int s = 0; s < kNumSockets; ++s)
            if (m_bad_blk_found[s] > ListedCount(s))
                m_flash_api->EvtLogWrite(
                    AlgFormat("Skt%u: %u bad blocks found but only %u listed; the unlisted ones are read as data\n",
                              SocketNumChange(static_cast<u32>(s) + 1), m_bad_blk_found[s], ListedCount(s))
                        .c_str());
    return 0;
}

int BBMgr_ReadBack::HasSpecialBBmark()
{
    return m_rb_default_mark ? 0 : 1;
}

BBMarkDescriptor* BBMgr_ReadBack::GetSpecialBBmark()
{
    return m_rb_bbmark;
}

BBMgr_ReadBack::~BBMgr_ReadBack()
{
    dbgprintf("BBMgr_ReadBack: dtor\n");
    ReleaseMark();
}

void BBMgr_ReadBack::ReleaseMark()
{
    if (m_rb_bbmark != nullptr)
        m_flash_api->MemFree(m_rb_bbmark);
    m_rb_bbmark = nullptr;
}

bool BBMgr_ReadBack::Listed(int s, u32 b) const
{
    const BadBlkTable* list = m_bad_blk_table[s];
    const u32 listed = ListedCount(s);
    for (u32 i = 0; i < listed; ++i)
        if (list[i].blk_num == b)
            return true;
    return false;
}

int BBMgr_ReadBack::FirstSocketListing(u32 b) const
{
    for (int s = 0; s < kNumSockets; ++s)
        if (Listed(s, b))
            return s;
    return -1;
}
