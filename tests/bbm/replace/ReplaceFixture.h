// What the replacement-area scheme tests share: the reserved-area settings written to the host,
// scheme probes that open the layout record, small devices of either page size and width, and
// page requests answered into byte vectors.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bbm/replace/BBMgr_GBBM2.h"
#include "bbm/replace/BBMgr_GBBM2_UPCB.h"
#include "tests/bbm/replace/PcbBytes.h"
#include "tests/bbm/BbmFixture.h"
#include "tests/support/Geometries.h"
#include "tests/support/SchemeKit.h"
#include "tests/support/SchemePowerUp.h"

namespace bbmtest {

// The settings of a reserved-area layout, as the user gives them.
struct AreaKeys {
    u32 unlockedStart;
    u32 rbaSize;
    u32 rbaStart;
    u32 ubaStart;
    u32 location = 0;  // "LPCB location in image file"
};

// The keys in the order the schemes read them.
inline const std::vector<std::string>& AreaKeyOrder()
{
    static const std::vector<std::string> keys = {"Unlocked area: Start block", "RBA area: Number of blocks",
                                                  "RBA area: Start block",      "UBA area: Start block",
                                                  "OS: Start block",            "OS: Number of blocks"};
    return keys;
}

inline void SetAreaKeys(sim::Host& host, const AreaKeys& k)
{
    host.setFeature("Unlocked area: Start block", k.unlockedStart);
    host.setFeature("RBA area: Number of blocks", k.rbaSize);
    host.setFeature("RBA area: Start block", k.rbaStart);
    host.setFeature("UBA area: Start block", k.ubaStart);
    host.setFeature("OS: Start block", 0);
    host.setFeature("OS: Number of blocks", 0);
    host.setFeature("LPCB location in image file", k.location);
}

// Bad blocks of socket indexes 0 to 3.
inline PerSocket<std::vector<u32>> Lists(std::vector<u32> s0, std::vector<u32> s1 = {}, std::vector<u32> s2 = {},
                                         std::vector<u32> s3 = {})
{
    return {{std::move(s0), std::move(s1), std::move(s2), std::move(s3)}};
}

// A GBBM 2.0 scheme with its control-block record open.
template <class Scheme>
class PcbProbe : public Probe<Scheme> {
public:
    using Probe<Scheme>::Probe;
    using Scheme::m_pcb;
    const ReservedArea& rba() const { return m_pcb.m_rba; }
};

// A device of 64 blocks of 8 pages (the tests' small device) with pages of `words` main words
// of the width and the spare size of their kind: 512-word pages 16 spare words on 8-bit devices
// and 16 (32 bytes) on 16-bit ones; 1024- and 2048-word pages 64 bytes (1024 words x16: 32 words).
inline BB_SCHEME_PARAMS DeviceParams(FlashProgAPI* api, u32 words, u8 width, u32 devBlocks = 64, u32 imgBlocks = 64)
{
    BB_SCHEME_PARAMS p{};
    p.dev_blocks = devBlocks;
    p.img_blocks = imgBlocks;
    p.pages_per_blk = 8;
    p.blk_bad_max = 20;
    p.page_size = words;
    p.spare_sz = width == 8 ? (words == 512 ? 16 : 64) : (words == 512 ? 16 : words / 32);
    p.flash_api = api;
    p.data_width = width;
    return p;
}

// An image the host holds, page bytes a page, each byte a pattern of its position.
inline std::vector<u8> PatternImage(const BB_SCHEME_PARAMS& p)
{
    const size_t pageBytes = static_cast<size_t>(p.page_size + p.spare_sz) * p.data_width / 8;
    std::vector<u8> image(pageBytes * p.pages_per_blk * p.img_blocks);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<u8>((i * 7 + i / 251) ^ 0x5A);
    return image;
}

// A window over `blocks` image blocks from `first` on.
inline ImagePageInfo WindowOver(std::vector<u8>& image, const BB_SCHEME_PARAMS& p, u32 first, u32 blocks)
{
    const size_t blockBytes = static_cast<size_t>(p.page_size + p.spare_sz) * p.data_width / 8 * p.pages_per_blk;
    ImagePageInfo info{};
    info.BufStart = image.data() + first * blockBytes;
    info.BufLast = info.BufStart + blocks * blockBytes - 1;
    info.BufImageOffset = static_cast<u32>(first * blockBytes);
    info.FirstSector = first;
    info.NumSectors = blocks;
    return info;
}

// A page request's answer: the mode and each socket's bytes (empty for a NULL pointer), and
// whether all four pointers were the same.
struct PageAnswer {
    int result = -1;
    BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_GANG;
    std::vector<std::vector<u8>> bytes;
    bool shared = false;
    u8* pointers[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
};

inline PageAnswer AskPage(BadBlockMgr& scheme, u32 blk, u32 page, ImagePageInfo& info, size_t pageBytes)
{
    PageAnswer a;
    a.result = scheme.PageDataGet(blk, page, a.mode, a.pointers, info);
    for (u8* p : a.pointers)
        a.bytes.push_back(p != nullptr ? std::vector<u8>(p, p + pageBytes) : std::vector<u8>());
    a.shared = a.pointers[0] == a.pointers[1] && a.pointers[1] == a.pointers[2] && a.pointers[2] == a.pointers[3];
    return a;
}

}  // namespace bbmtest

class ReplaceFixture : public BbmFixture {
protected:
    template <class Scheme>
    std::unique_ptr<bbmtest::PcbProbe<Scheme>> make(const bbmtest::AreaKeys& keys, const BB_SCHEME_PARAMS& p)
    {
        bbmtest::SetAreaKeys(host(), keys);
        return std::make_unique<bbmtest::PcbProbe<Scheme>>(p);
    }

    template <class Scheme>
    sim::CallResult<int> init(Scheme& scheme)
    {
        return host().call([&] { return scheme.Initialize(); });
    }

    // The power-up with these bad blocks per socket; a raised error is the answer.
    sim::CallResult<int> powerUp(BadBlockMgr& scheme, u32 devBlocks, const PerSocket<std::vector<u32>>& bad)
    {
        return host().call([&] { return testkit::SchemePowerUp(scheme, devBlocks, bad).readNotify; });
    }
};
