// What the Monahans scheme tests share: the large-page devices they run on, the settings, the
// host's window over image blocks 0 and 1 (each byte a pattern of its position) and page requests
// answered into byte vectors.
#pragma once

#include <string>
#include <vector>

#include "bbm/replace/BBMgr_Monahans.h"
#include "bbm/replace/BBMgr_Monahans_AtmelECC.h"
#include "tests/bbm/replace/ReplaceFixture.h"

namespace montest {

using Bytes = std::vector<u8>;

constexpr u32 kPages = 64;
constexpr u32 kPageBytes = 2048 + 64;

// Bytes a 16-bit field takes in the page buffer: low byte first on 8-bit devices, the bus word
// high byte first on 16-bit ones.
inline void Field(Bytes& out, u32 v, bool wide)
{
    const u8 lo = static_cast<u8>(v), hi = static_cast<u8>(v >> 8);
    out.push_back(wide ? hi : lo);
    out.push_back(wide ? lo : hi);
}

}  // namespace montest

class MonahansFixture : public ReplaceFixture {
protected:
    // x8-2k or x16 (both 1024 blocks of 64 pages of 2048 + 64 bytes), an image of `imgBlocks`.
    BB_SCHEME_PARAMS device(const char* geometry, u32 imgBlocks = 4, u32 badMax = 40)
    {
        BB_SCHEME_PARAMS p = testkit::schemeParams(testkit::geometry(geometry), &host());
        p.img_blocks = imgBlocks;
        p.blk_bad_max = badMax;
        return p;
    }

    // The scheme built in the pool and initialized with `reserved` reserved blocks.
    bbmtest::SchemePtr ready(BadBlockMgr::BBSchemeCtor ctor, BB_SCHEME_PARAMS p, u32 reserved = 16)
    {
        host().setFeature("MON: Number of Reserved blocks", reserved);
        bbmtest::SchemePtr m(ctor(&p));
        const auto r = init(*m);
        EXPECT_TRUE(r.ok && r.result == 0) << (r.error ? r.error->text : "");
        return m;
    }

    // The image's page of block 0.
    montest::Bytes imagePage(u32 page, u32 blk = 0)
    {
        const u8* at = m_window.at(blk, page);
        return montest::Bytes(at, at + montest::kPageBytes);
    }
    bbmtest::PageAnswer ask(BadBlockMgr& m, u32 blk, u32 page)
    {
        return bbmtest::AskPage(m, blk, page, m_window.info, montest::kPageBytes);
    }
    // The last page of block 0 as a socket with this table gets it: the table's bytes, 0xFF up
    // to 4 + 4 x reserved, then the image's own page.
    montest::Bytes tablePage(const montest::Bytes& table, u32 reserved)
    {
        montest::Bytes page = imagePage(montest::kPages - 1);
        for (size_t i = 0; i < 4 + 4 * reserved; ++i)
            page[i] = i < table.size() ? table[i] : 0xFF;
        return page;
    }

    void SetUp() override
    {
        ReplaceFixture::SetUp();
        for (size_t i = 0; i < m_window.bytes.size(); ++i)
            m_window.bytes[i] = static_cast<u8>((i * 13 + i / 509) ^ 0xA5);
    }

    bbmtest::HostWindow m_window{0, 2, montest::kPages, montest::kPageBytes};
};
