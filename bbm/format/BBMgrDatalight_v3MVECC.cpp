#include "bbm/format/BBMgrDatalight_v3MVECC.h"

#include <cstring>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/codes/MonahansEcc.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgrDatalight_v3MVECC, "FlashFX Pro 3.0 with MarvelECC", 0x8E, "BBMgr_Datalight_v3_MVECC")

namespace {

constexpr u32 kSectorBytes = 512;
// The codes' place in the spare area: 6 bytes per sector from byte 40.
constexpr u32 kCodeStart = 40;
constexpr u32 kCodeBytes = 6;

u32 Replaces(u32 b) { return DatalightBmpPage::kReplaces + b; }

}  // namespace

BBMgrDatalight_v3MVECC::BBMgrDatalight_v3MVECC(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset) : BadBlockMgr(p, bbmarkOffset) {}

void BBMgrDatalight_v3MVECC::ECC_Monahans_6BYTE(const u8* data, u8* ecc, u8 width)
{
    ::ECC_Monahans_6BYTE(data, ecc, width);
}

int BBMgrDatalight_v3MVECC::Initialize()
{
    if (m_bmp.InitializeDevice(*this, m_special_bbmark) != 0)
        return 1;
    for (u32& cnt : m_bad_blk_cnt)
        cnt = 0;
    // The codes would run past the page.
    if (m_spare_sz_bytes < kCodeStart + kCodeBytes * (m_mainarea_sz_bytes / kSectorBytes)) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Spare area too small for the block map's codes.");
        return 1;
    }
    return 0;
}

int BBMgrDatalight_v3MVECC::BlockNumTranslate(u32 blk, u32* dev)
{
    return m_bmp.Translate(*this, blk, dev);
}

u32 BBMgrDatalight_v3MVECC::NumBlocksProgGet()
{
    return m_bmp.ProgBlocks();
}

u32 BBMgrDatalight_v3MVECC::NumBlocksReadGet()
{
    return m_bmp.ReadBlocks();
}

u32 BBMgrDatalight_v3MVECC::NumWordsProgPerPageGet(u32 blk, u32)
{
    return m_bmp.ProgWords(*this, blk);
}

u32 BBMgrDatalight_v3MVECC::NumWordsReadPerPageGet(u32, u32)
{
    return m_bmp.ReadWords(*this);
}

int BBMgrDatalight_v3MVECC::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    return m_bmp.PageData(*this, blk, page, mode, buf, info);
}

int BBMgrDatalight_v3MVECC::BadBlocksReadNotify()
{
    const int result = BadBlockMgr::BadBlocksReadNotify();
    if (result != 0)
        return result;
    return BMPBufferGenerate();
}

void BBMgrDatalight_v3MVECC::NewImageDataNotify() {}

int BBMgrDatalight_v3MVECC::HasSpecialBBmark()
{
    return m_dev_word_size == 2 ? 1 : 0;
}

BBMarkDescriptor* BBMgrDatalight_v3MVECC::GetSpecialBBmark()
{
    return m_special_bbmark;
}

int BBMgrDatalight_v3MVECC::BMPBufferGenerate()
{
    const u32 entries = DatalightBmpLayout::MapEntries(*this);
    DatalightScratch scratch{m_flash_api, m_flash_api->MemAlloc(entries * 4)};
    if (scratch.p == nullptr) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Malloc is not successful.");
        return 1;
    }
    u32* map = static_cast<u32*>(scratch.p);

    int result = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        std::string text = m_bmp.SocketStart(*this, s);
        if (text.empty())
            text = m_bmp.StackedMap(*this, s, map, 0, Replaces);
        if (!text.empty()) {
            if (RejectSocket(s, text.c_str()) != 0)
                result = 1;
            continue;
        }
        if (!m_bmp.PagesWrite(*this, s, m_bmp.DeviceHeader(*this), map))
            return 1;
        // The codes over the pages as the buffers hold them; on 16-bit devices each word carries
        // the even code byte in its low half.
        for (int c = 0; c < 2; ++c) {
            u8* page = m_bmp.m_bmp_page[c][s];
            for (u32 n = 0; n < m_mainarea_sz_bytes / kSectorBytes; ++n) {
                u8 ecc[kCodeBytes];
                ECC_Monahans_6BYTE(page + n * kSectorBytes, ecc, static_cast<u8>(m_dev_word_size));
                u8* at = page + m_mainarea_sz_bytes + kCodeStart + kCodeBytes * n;
                for (u32 i = 0; i < kCodeBytes; ++i)
                    at[i] = m_dev_word_size == 2 ? ecc[i ^ 1u] : ecc[i];
            }
        }
    }
    return result;
}

BBMgrDatalight_v3MVECC::~BBMgrDatalight_v3MVECC()
{
    dbgprintf("BBMgrDatalight_v3MVECC: dtor\n");
    m_bmp.Free();
    if (m_special_bbmark != nullptr)
        m_flash_api->MemFree(m_special_bbmark);
    m_special_bbmark = nullptr;
}
