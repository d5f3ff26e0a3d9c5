/*
 * Clears all four socket pointers after the base has supplied a page, for a fixed set of pages or
 * for blank pages. BlankPageRule holds a reference page that Allocate fills with 0xFF; until that
 * succeeds, PageDataGet passes every page through.
 */
#include "bbm/skip/MlcPageRule.h"

#include <cstring>
#include <new>

#include "include/AlgError.h"
#include "platform/dbg.h"

int MlcFixedPageDataGet(BadBlockMgr& m, const MlcPages& pages, u32 blk, u32 page, BadBlockMgr::DATA_MODE_E& mode,
                        u8** buf, ImagePageInfo& info)
{
    // The qualified call runs the base version directly, so a scheme's override can call this
    // helper without being entered again.
    const int r = m.BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    mode = BadBlockMgr::DATA_MODE_GANG;
    if (blk == 0 && pages.has(page))
        for (int s = 0; s < kNumSockets; ++s)
            buf[s] = nullptr;
    return r;
}

int BlankPageRule::Allocate(FlashProgAPI* api, u32 bytes, u16 line, const char* file)
{
    m_api = api;
    m_page.reset();
    m_bytes = 0;
    if (bytes <= kMaxBytes)
        m_page.reset(new (std::nothrow) u8[bytes]);
    if (m_page == nullptr) {
        AlgRaise(api, ALG_ERR_SETTING, line, file, BadBlockMgr::kNoMemoryText);
        return 1;
    }
    m_bytes = bytes;
    std::memset(m_page.get(), 0xFF, bytes);
    return 0;
}

int BlankPageRule::PageDataGet(BadBlockMgr& m, u32 blk, u32 page, BadBlockMgr::DATA_MODE_E& mode, u8** buf,
                               ImagePageInfo& info) const
{
    const int r = m.BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    mode = BadBlockMgr::DATA_MODE_GANG;
    // One buffer serves all sockets, so buf[0] stands for the four. The m_page test also covers
    // m_api, which Allocate sets first.
    if (r != 0 || buf[0] == nullptr || m_page == nullptr)
        return r;
    // Asked anew for every page: the host changes its operation between the passes.
    const int* const op = m_api->CurrentOpGet();
    if (op == nullptr || *op != AlgorithmTypes::PROGRAM || std::memcmp(buf[0], m_page.get(), m_bytes) != 0)
        return r;
    for (int s = 0; s < kNumSockets; ++s)
        buf[s] = nullptr;
    dbgprintf("Page Skip on Blk = %d, Page = %d\n", static_cast<int>(blk), static_cast<int>(page));
    return r;
}
