// Shared pieces of the bad-block framework tests: construction records, a probe that opens the
// base state of a scheme, and a fixture with a simulated programmer whose host is the programmer
// services' registered host.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bbm/BadBlockMgr.h"
#include "frame/LM_Phapi.h"
#include "tests/support/HostRegistration.h"
#include "tests/support/SimFixture.h"

namespace bbmtest {

// Construction record of a small device: 8-bit, 64 blocks of 4 pages, 12 main + 4 spare bytes.
inline BB_SCHEME_PARAMS smallParams(FlashProgAPI* api, u32 devBlocks = 64, u32 imgBlocks = 64, u32 badMax = 5)
{
    BB_SCHEME_PARAMS p{};
    p.dev_blocks = devBlocks;
    p.img_blocks = imgBlocks;
    p.pages_per_blk = 4;
    p.blk_bad_max = badMax;
    p.page_size = 12;
    p.spare_sz = 4;
    p.flash_api = api;
    p.data_width = 8;
    return p;
}

// A scheme with its base state open to the test. Built on the stack (no pool block).
template <class Base>
class Probe : public Base {
public:
    explicit Probe(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset = 0)
        : Base(p, bbmarkOffset)
    {
    }

    // Probes may live on the ordinary heap (schemes normally live in the buffer pool).
    static void* operator new(size_t n) { return ::operator new(n); }
    static void operator delete(void* p) { ::operator delete(p); }

    std::vector<u32> listed(int s) const
    {
        std::vector<u32> out;
        for (u32 i = 0; i < this->m_bad_blk_cnt[s]; ++i)
            out.push_back(this->m_bad_blk_table[s][i].blk_num);
        return out;
    }

    using BadBlockMgr::m_bad_blk_cnt;
    using BadBlockMgr::m_bad_blk_found;
    using BadBlockMgr::m_bad_blk_table;
    using BadBlockMgr::m_blk_bad_max;
    using BadBlockMgr::m_data_width;
    using BadBlockMgr::m_dev_word_size;
    using BadBlockMgr::m_fullpage_sz;
    using BadBlockMgr::m_fullpage_sz_bytes;
    using BadBlockMgr::m_initialized;
    using BadBlockMgr::m_mainarea_sz;
    using BadBlockMgr::m_mainarea_sz_bytes;
    using BadBlockMgr::m_needed_good_blk_size;
    using BadBlockMgr::m_needed_good_blk_start;
    using BadBlockMgr::m_page_sz_bytes;
    using BadBlockMgr::m_post_info_cnt;
    using BadBlockMgr::m_prog_spare_area;
    using BadBlockMgr::m_spare_sz_bytes;
    using BadBlockMgr::MgrLogMsg;
};

// Destroys a pool-built scheme the way the algorithm does.
struct SchemeDeleter {
    void operator()(BadBlockMgr* p) const
    {
        if (p != nullptr)
            p->DeleteObj();
    }
};
using SchemePtr = std::unique_ptr<BadBlockMgr, SchemeDeleter>;

// The host's window over image blocks first .. first + count - 1 of a device whose blocks hold
// `pages` pages of `pageBytes` bytes, for the page requests of the schemes.
struct HostWindow {
    std::vector<u8> bytes;
    ImagePageInfo info{};
    u32 pages;
    size_t pageBytes;

    HostWindow(u32 first, u32 count, u32 pagesPerBlock, size_t bytesPerPage)
        : bytes(static_cast<size_t>(count) * pagesPerBlock * bytesPerPage), pages(pagesPerBlock),
          pageBytes(bytesPerPage)
    {
        info.BufStart = bytes.data();
        info.BufLast = bytes.data() + bytes.size() - 1;
        info.BufImageOffset = static_cast<u32>(static_cast<u64>(first) * pagesPerBlock * bytesPerPage);
        info.FirstSector = first;
        info.NumSectors = count;
    }
    // Where the page lies in the window.
    u8* at(u32 blk, u32 page)
    {
        return info.BufStart + (static_cast<u64>(blk) * pages + page) * pageBytes - info.BufImageOffset;
    }
};

}  // namespace bbmtest

// A simulated programmer whose host the programmer services use (socket masks, errors); the
// buffer pool must be as it was at the end of each test.
class BbmFixture : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        m_savedPool = LM_Phapi::BufPoolCount;
        m_registration.emplace(&host());
    }
    void TearDown() override
    {
        EXPECT_EQ(LM_Phapi::BufPoolCount, m_savedPool) << "buffer pool blocks not returned";
        while (LM_Phapi::BufPoolCount > m_savedPool)
            LM_Phapi::AlignedBufFree(nullptr);
        m_registration.reset();
        SimFixture::TearDown();
    }

    BB_SCHEME_PARAMS params(u32 devBlocks = 64, u32 imgBlocks = 64, u32 badMax = 5)
    {
        return bbmtest::smallParams(&host(), devBlocks, imgBlocks, badMax);
    }

    // The last error the host recorded.
    const sim::RaisedError& lastError() { return host().errors().back(); }

private:
    std::optional<testkit::HostRegistration> m_registration;
    u32 m_savedPool = 0;
};
