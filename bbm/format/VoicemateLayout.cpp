#include "bbm/format/VoicemateLayout.h"

#include <cstring>
#include <string>

#include "bbm/codes/LineColumnParity.h"
#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "include/HostData.h"

namespace {

using namespace codes;

// 0x00 C H L: L = the line parities of byte-index bits 0..3 (clear, set), H those of bits 4..6,
// C the six column parities; nothing complemented.
const ParityLayout kCode128 = {
    Line(0, 0), Line(0, 1), Line(1, 0), Line(1, 1), Line(2, 0), Line(2, 1), Line(3, 0), Line(3, 1),
    Line(4, 0), Line(4, 1), Line(5, 0), Line(5, 1), Line(6, 0), Line(6, 1), kZeroBit, kZeroBit,
    Column(0, 0), Column(0, 1), Column(1, 0), Column(1, 1), Column(2, 0), Column(2, 1),
};
// Four bytes have two index bits: L bits 4..7 and H stay 0.
const ParityLayout kCode4 = {
    Line(0, 0), Line(0, 1), Line(1, 0), Line(1, 1), kZeroBit, kZeroBit, kZeroBit, kZeroBit,
    kZeroBit,   kZeroBit,   kZeroBit,   kZeroBit,   kZeroBit, kZeroBit, kZeroBit, kZeroBit,
    Column(0, 0), Column(0, 1), Column(1, 0), Column(1, 1), Column(2, 0), Column(2, 1),
};

const char kSignature[10] = {'V', 'o', 'i', 'c', 'e', 'm', 'a', 't', 'e', '2'};

u32 GetBe32(const u8* p)
{
    return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}

void PutBe32(u8* p, u32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<u8>(v >> (24 - 8 * i));
}

}  // namespace

u32 VoicemateLayout::Code(const u8* data, u8 n)
{
    return n > 4 ? ParityCode(data, n, 7, kCode128) : ParityCode(data, n, 2, kCode4);
}

int VoicemateLayout::GeometryCheck(BadBlockMgr::KitAccess m, const char* who, u32 minBlocks)
{
    const u32 D = m.DevBlocks();
    const u64 blockBytes = static_cast<u64>(m.PageSzBytes()) * m.PagesPerBlk();
    const u64 mainBytes = static_cast<u64>(m.MainareaSzBytes()) * m.PagesPerBlk();
    std::string text;
    if (D < minBlocks)
        text = AlgFormat("%s needs at least %u blocks for its layout, not %u", who, minBlocks, D);
    else if (m.BlkBadMax() > kMaxListed || kListAt + 4ull * m.BlkBadMax() > m.PageSzBytes())
        text = AlgFormat("%s lists at most %u bad blocks from byte %u of its %u-byte management page, not %u", who,
                         kMaxListed, kListAt, m.PageSzBytes(), m.BlkBadMax());
    else if (mainBytes * D > 0xFFFFFFFFull || blockBytes * D > 0xFFFFFFFFull)
        text = AlgFormat("%s addresses %u blocks of %llu bytes in 32 bits: the device is too large", who, D,
                         static_cast<unsigned long long>(blockBytes));
    if (text.empty())
        return 0;
    ALG_RAISE(m.Api(), ALG_ERR_SETTING, text.c_str());
    return 1;
}

void VoicemateLayout::PairsSet(const Pair* pairs, u32 count)
{
    m_pairCount = count < kMaxPairs ? count : kMaxPairs;
    for (u32 k = 0; k < m_pairCount; ++k)
        m_pair[k] = pairs[k];
}

int VoicemateLayout::Prepare(BadBlockMgr::KitAccess m, const Area& fold)
{
    FlashProgAPI* api = m.Api();
    m_pageBytes = m.PageSzBytes();
    m_blockBytes = m_pageBytes * m.PagesPerBlk();
    m_mainBlockBytes = m.MainareaSzBytes() * m.PagesPerBlk();
    if (m_pages.empty() && !m_pages.Allocate(api, m_pageBytes, BadBlockMgr::kNoMemoryText))
        return 1;
    // The scheme's own memory: the masters, then four sets of copies, two slots a pair.
    const u64 stageBytes = 2ull * m_pairCount * m_blockBytes;
    for (BBHostBuffer& stage : m_stage)
        if (stage.Allocate(api, stageBytes, ALG_HERE) == nullptr)
            return 1;
    if (m_scan.Allocate(api, m_pageBytes, ALG_HERE) == nullptr)
        return 1;

    // The image reaches its last block with data; blocks beyond it hold nothing to stage.
    u32 imageBytes = 0;
    const bool sized = BadBlockMgr::ImageSizeGet(api, &imageBytes);
    const u64 reach = sized ? (static_cast<u64>(imageBytes) + m_blockBytes - 1) / m_blockBytes : m.DevBlocks();
    m_imageBlocks = static_cast<u32>(reach < m.DevBlocks() ? reach : m.DevBlocks());
    std::memset(m_stage[0].get(), 0xFF, static_cast<size_t>(stageBytes));
    for (u32 k = 0; k < 2 * m_pairCount; ++k) {
        const u32 blk = k % 2 == 0 ? m_pair[k / 2].addressBlock : m_pair[k / 2].codeBlock;
        if (blk >= m_imageBlocks)
            continue;
        const u64 offset = static_cast<u64>(blk) * m_blockBytes;
        const u64 left = sized ? imageBytes - offset : m_blockBytes;
        const u32 length = static_cast<u32>(left < m_blockBytes ? left : m_blockBytes);
        if (!IMAGE_BUF_COPY_ALL(api, static_cast<u32>(offset), Slot(0, k), length))
            return 1;
    }
    CopiesReset();

    // Every block of the fold lands on its last block: only that one may hold data.
    for (u32 blk = fold.first; blk < fold.last; ++blk) {
        if (!HoldsData(m, blk))
            continue;
        ALG_RAISE(api, ALG_ERR_IMAGE_SIZE,
                  AlgFormat("Image block %u holds data: image blocks %u to %u all go to device block %u, which "
                            "takes image block %u only",
                            blk, fold.first, fold.last, fold.from, fold.last)
                      .c_str());
        return 1;
    }
    // Held by no data, they are left out: program and verify would find the last block's data.
    for (u32 blk = fold.first; blk < fold.last; ++blk)
        api->SetBlockFlag(kBlockFlagProgram, blk, 0);
    return 0;
}

void VoicemateLayout::Release()
{
    m_pages.Free();
    for (BBHostBuffer& stage : m_stage)
        stage.Release();
    m_scan.Release();
}

void VoicemateLayout::PagesReset()
{
    if (m_pages.empty())
        return;
    m_pages.Fill(0xFF);
    for (int s = 0; s < kNumSockets; ++s)
        std::memcpy(m_pages[s], kSignature, sizeof kSignature);
}

void VoicemateLayout::CopiesReset()
{
    if (m_stage[0].get() == nullptr)
        return;
    const size_t bytes = static_cast<size_t>(2) * m_pairCount * m_blockBytes;
    for (int s = 0; s < kNumSockets; ++s)
        if (m_stage[1 + s].get() != nullptr)
            std::memcpy(m_stage[1 + s].get(), m_stage[0].get(), bytes);
}

void VoicemateLayout::StoreAddress(int s, u32 entry, u32 block)
{
    if (m_pages.empty())
        return;
    const u32 at = entry < 100 ? 10 + 4 * entry : entry < 200 ? 128 + 4 * (entry - 100) : kListAt + 4 * (entry % 200);
    if (at + 4 <= m_pageBytes)
        PutBe32(m_pages[s] + at, block * m_mainBlockBytes);
}

void VoicemateLayout::StoreCode(int s, u32 upperHalf, u32 code)
{
    if (!m_pages.empty())
        PutBe32(m_pages[s] + (upperHalf == 0 ? 124 : 252), code);
}

void VoicemateLayout::SealHalf(int s, u32 upperHalf)
{
    if (m_pages.empty())
        return;
    u8* half = m_pages[s] + (upperHalf == 0 ? 0 : 128);
    std::memset(half + 124, 0xFF, 4);
    StoreCode(s, upperHalf, Code(half, 128));
}

void VoicemateLayout::StoreBadList(BadBlockMgr::KitAccess m, int s)
{
    const u32 listed = m.ListedCount(s);
    for (u32 k = 0; k < listed && k < kMaxListed; ++k)
        StoreAddress(s, 200 + k, m.List(s)[k].blk_num);
}

void VoicemateLayout::AreaAdd(int s, const Area& a)
{
    if (m_areaCount[s] < kMaxAreas)
        m_area[s][m_areaCount[s]++] = a;
}

bool VoicemateLayout::IsBad(BadBlockMgr::KitAccess m, int s, u32 blk)
{
    const BadBlockMgr::BadBlkTable* list = m.List(s);
    const u32 n = m.ListedCount(s);
    for (u32 i = 0; list != nullptr && i < n; ++i)
        if (list[i].blk_num == blk)
            return true;
    return false;
}

u32 VoicemateLayout::FirstGoodRun(BadBlockMgr::KitAccess m, int s, u32 x, u32 n)
{
    const u32 D = m.DevBlocks();
    u32 p = x;
    while (p < D && n <= D - p) {
        u32 lastBad = n;
        for (u32 i = 0; i < n; ++i)
            if (IsBad(m, s, p + i))
                lastBad = i;
        if (lastBad == n)
            return p;
        p += lastBad + 1;
    }
    return kNoBlock;
}

u32 VoicemateLayout::Translate(BadBlockMgr::KitAccess m, int s, u32 blk, bool* clamped) const
{
    if (clamped != nullptr)
        *clamped = false;
    for (u32 i = 0; i < m_areaCount[s]; ++i) {
        const Area& a = m_area[s][i];
        if (blk < a.first || blk > a.last)
            continue;
        switch (a.kind) {
        case AREA_RUN:
            return a.from < m.DevBlocks() && blk - a.first < m.DevBlocks() - a.from ? a.from + (blk - a.first) : kNoBlock;
        case AREA_FOLD:
            if (clamped != nullptr)
                *clamped = blk != a.last;
            return a.from;
        case AREA_SKIP: {
            const u64 raw = m.SkipTranslateSocket(s, a.from + (blk - a.first), a.from);
            if (raw <= a.clamp)
                return static_cast<u32>(raw);
            if (clamped != nullptr)
                *clamped = true;
            return a.clamp;
        }
        }
    }
    return kNoBlock;
}

void VoicemateLayout::TranslateAll(BadBlockMgr::KitAccess m, u32 blk, u32* dev) const
{
    for (int s = 0; s < kNumSockets; ++s)
        dev[s] = Translate(m, s, blk);
}

bool VoicemateLayout::RegionPlace(BadBlockMgr::KitAccess m, int s, u32 base, u32* pair)
{
    pair[0] = FirstGoodRun(m, s, base, 2);
    pair[1] = pair[0] == kNoBlock ? kNoBlock : FirstGoodRun(m, s, pair[0] + 2, 2);
    return pair[1] != kNoBlock && pair[1] + 1 <= base + 67;
}

void VoicemateLayout::RegionAreas(int s, u32 base, const u32* pair)
{
    AreaAdd(s, {base, base + 1, pair[0], 0, AREA_RUN});
    AreaAdd(s, {base + 2, base + 3, pair[1], 0, AREA_RUN});
    // A socket without a second pair is failed; its offsets 4..67 all clamp.
    const u32 from = pair[1] == kNoBlock ? base + 67 : pair[1] + 2;
    AreaAdd(s, {base + 4, base + 67, from, base + 67, AREA_SKIP});
    AreaAdd(s, {base + 68, base + 397, base + 68, base + 397, AREA_SKIP});
}

void VoicemateLayout::RegionEntries(BadBlockMgr::KitAccess m, int s, u32 q, u32 base, const u32* pair)
{
    const u32 n = 100 + 6 * q;
    const u32 c = FirstGood(m, s, base + 68);
    StoreAddress(s, n, pair[0]);
    StoreAddress(s, n + 1, pair[1]);
    StoreAddress(s, n + 2, base + 68);
    StoreAddress(s, n + 3, c);
    StoreAddress(s, n + 4, FirstGood(m, s, c + 1));
    StoreAddress(s, n + 5, base + kRegionBlocks);
}

void VoicemateLayout::RegionPairs(u32 base, Pair* out)
{
    out[0] = {base, base + 2, false, {}};
    out[1] = {base + 1, base + 3, false, {}};
    out[2] = {base + 68, base + 69, false, {}};
}

u32 VoicemateLayout::FirstGood(BadBlockMgr::KitAccess m, int s, u32 x)
{
    const u32 p = FirstGoodRun(m, s, x, 1);
    return p == kNoBlock ? m.DevBlocks() : p;
}

int VoicemateLayout::PowerUp(BadBlockMgr::KitAccess m, const std::string* failText)
{
    u8 failed = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        if (failText[s].empty() || (LM_PhapiInitialized().ActiveDUTMaskGet() & (1u << s)) == 0)
            continue;
        failed = static_cast<u8>(failed | (1u << s));
        if (m.RejectSocket(s, failText[s].c_str()) != 0)
            return 1;
    }
    Rebase(m);
    for (int s = 0; s < kNumSockets; ++s) {
        if ((failed >> s) & 1u || (LM_PhapiInitialized().ActiveDUTMaskGet() & (1u << s)) == 0)
            continue;
        if (ClampCheck(m, s) == 1)
            return 1;
    }
    return 0;
}

void VoicemateLayout::Rebase(BadBlockMgr::KitAccess m)
{
    if (m_stage[0].get() == nullptr)
        return;
    CopiesReset();
    const u32 D = m.DevBlocks();
    const u32 M = m_mainBlockBytes;
    for (u32 k = 0; k < m_pairCount; ++k) {
        const Pair& pair = m_pair[k];
        const u8* image = Slot(0, 2 * k);
        u32 cached = kNoBlock;
        u32 cachedDev[kNumSockets] = {kNoBlock, kNoBlock, kNoBlock, kNoBlock};
        for (u32 at = 0; at + 4 <= m_blockBytes; at += 4) {
            const u32 w = GetBe32(image + at);
            if (w == 0xFFFFFFFFu)
                continue;
            const u32 b = w / M;
            const u32* dev = pair.target;
            if (!pair.toTarget) {
                // A word naming no device block is no address of the image.
                if (b >= D)
                    continue;
                if (b != cached) {
                    TranslateAll(m, b, cachedDev);
                    cached = b;
                }
                dev = cachedDev;
            }
            for (int s = 0; s < kNumSockets; ++s) {
                if (dev[s] == b || dev[s] >= D)
                    continue;
                u8* word = Slot(1 + s, 2 * k) + at;
                PutBe32(word, w + M * (dev[s] - b));
                PutBe32(Slot(1 + s, 2 * k + 1) + at, Code(word, 4));
            }
        }
    }
}

bool VoicemateLayout::HoldsData(BadBlockMgr::KitAccess m, u32 blk) const
{
    if (blk >= m_imageBlocks || m_scan.get() == nullptr || m.Api()->GetBlockFlag(kBlockFlagProgram, blk) == 0)
        return false;
    for (u32 p = 0; p < m.PagesPerBlk(); ++p) {
        const u64 offset = static_cast<u64>(blk) * m_blockBytes + static_cast<u64>(p) * m_pageBytes;
        const u32 got = ImageBufCopy(m.Api(), static_cast<u32>(offset), m_scan.get(), m_pageBytes);
        for (u32 i = 0; i < got; ++i)
            if (m_scan.get()[i] != 0xFF)
                return true;
    }
    return false;
}

int VoicemateLayout::ClampCheck(BadBlockMgr::KitAccess m, int s)
{
    for (u32 i = 0; i < m_areaCount[s]; ++i) {
        const Area& a = m_area[s][i];
        if (a.kind != AREA_SKIP || a.first >= m_imageBlocks)
            continue;
        const u32 last = a.last < m_imageBlocks ? a.last : m_imageBlocks - 1;
        bool clamped = false;
        // The skip grows with the block: an area whose last block fits clamps none.
        Translate(m, s, last, &clamped);
        if (!clamped)
            continue;
        for (u32 blk = a.first; blk <= last; ++blk) {
            Translate(m, s, blk, &clamped);
            if (!clamped || !HoldsData(m, blk))
                continue;
            const std::string text =
                AlgFormat("Found too many bad blocks on DUT%d: image block %u holds data, but its area ends at "
                          "block %u \n",
                          static_cast<int>(BadBlockMgr::SocketNumChange(static_cast<u32>(s) + 1)), blk, a.clamp);
            return m.RejectSocket(s, text.c_str()) != 0 ? 1 : 2;
        }
    }
    return 0;
}

int VoicemateLayout::Staged(u32 blk) const
{
    for (u32 k = 0; k < m_pairCount; ++k) {
        if (m_pair[k].addressBlock == blk)
            return static_cast<int>(2 * k);
        if (m_pair[k].codeBlock == blk)
            return static_cast<int>(2 * k + 1);
    }
    return -1;
}

int VoicemateLayout::PageData(BadBlockMgr::KitAccess m, u32 mgmtBlockA, u32 mgmtBlockB, u32 blk, u32 page,
                              BadBlockMgr::DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) const
{
    if (page == 0 && (blk == mgmtBlockA || blk == mgmtBlockB) && !m_pages.empty()) {
        mode = BadBlockMgr::DATA_MODE_PER_DUT;
        for (int s = 0; s < kNumSockets; ++s)
            buf[s] = m_pages[s];
        return 0;
    }
    const int k = page < m.PagesPerBlk() && m_stage[1].get() != nullptr ? Staged(blk) : -1;
    if (k < 0) {
        const int r = m.BasePageDataGet(blk, page, mode, buf, info);
        // A clamped block lands on a block another image block holds (data in it failed the
        // socket at power-up): the socket neither programs nor verifies it.
        if (blk != m_clampBlock) {
            m_clampBlock = blk;
            m_clampMask = 0;
            for (int s = 0; s < kNumSockets; ++s) {
                bool clamped = false;
                Translate(m, s, blk, &clamped);
                m_clampMask = static_cast<u8>(m_clampMask | (clamped ? 1u << s : 0u));
            }
        }
        for (int s = 0; s < kNumSockets && m_clampMask != 0; ++s) {
            if (((m_clampMask >> s) & 1u) == 0)
                continue;
            mode = BadBlockMgr::DATA_MODE_PER_DUT;
            buf[s] = nullptr;
        }
        return r;
    }
    mode = BadBlockMgr::DATA_MODE_PER_DUT;
    for (int s = 0; s < kNumSockets; ++s)
        buf[s] = Slot(1 + s, static_cast<u32>(k)) + static_cast<size_t>(page) * m_pageBytes;
    return 0;
}
