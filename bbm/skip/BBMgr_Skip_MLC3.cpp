#include "bbm/skip/BBMgr_Skip_MLC3.h"

#include <cstring>
#include <new>

#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Skip_MLC3, "Skip bad blocks MLC3", 0x8B, "BBMgr_Skip_MLC3")

namespace {
// The host's operation code while it programs.
constexpr int kOpProgram = AlgorithmTypes::PROGRAM;
}  // namespace

BBMgr_Skip_MLC3::BBMgr_Skip_MLC3(const BB_SCHEME_PARAMS& p, u32 bbmark_offset)
    : BadBlockMgr(p, bbmark_offset)
{
    if (m_page_sz_bytes <= kMaxBlankPageBytes)
        m_blank_page.reset(new (std::nothrow) u8[m_page_sz_bytes]);
    if (m_blank_page == nullptr) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "No Enough memory allocated\n");
        return;
    }
    std::memset(m_blank_page.get(), 0xFF, m_page_sz_bytes);
}

int BBMgr_Skip_MLC3::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    const int r = BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    mode = DATA_MODE_GANG;
    if (r != 0 || buf[0] == nullptr || m_blank_page == nullptr)
        return r;
    const int* const op = m_flash_api->CurrentOpGet();
    if (op == nullptr || *op != kOpProgram || std::memcmp(buf[0], m_blank_page.get(), m_page_sz_bytes) != 0)
        return r;
    for (int s = 0; s < kNumSockets; ++s)
        buf[s] = nullptr;
    dbgprintf("Page Skip on Blk = %d, Page = %d\n", static_cast<int>(blk), static_cast<int>(page));
    return r;
}

int BBMgr_Skip_MLC3::BlockNumTranslate(u32 blk, u32* dev, u32 start)
{
    return SkipTranslate(blk, dev, start, ALG_HERE);
}

BBMgr_Skip_MLC3::~BBMgr_Skip_MLC3()
{
    dbgprintf("BBMgr_Skip_MLC3: dtor\n");
}
