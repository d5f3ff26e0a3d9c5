#include "bbm/format/DatalightBmpLayout.h"

#include <cstring>

#include "frame/LM_Phapi.h"
#include "include/AlgError.h"

namespace {

// Reserved blocks per 1024 device blocks.
constexpr u64 kReservedPer1024 = 24;
// Descriptor entries (18 bytes of host memory).
constexpr u32 kMarkEntries = 9;

}  // namespace

int DatalightBmpLayout::InitializeDevice(BadBlockMgr::KitAccess m, BBMarkDescriptor*& mark)
{
    FlashProgAPI* api = m.Api();
    m.BlkBadMax() = static_cast<u32>(static_cast<u64>(m.DevBlocks()) * kReservedPer1024 / 1024);
    if (m.BaseInitialize() != 0)
        return 1;
    if (Initialize(m) != 0)
        return 1;

    if (mark == nullptr && m.Scheme().HasSpecialBBmark()) {
        mark = static_cast<BBMarkDescriptor*>(m.HostMemGet(kMarkEntries * sizeof(BBMarkDescriptor), ALG_HERE));
        if (mark == nullptr)
            return 1;
        if (m.DevWordSize() == 1) {
            ALG_RAISE(api, ALG_ERR_SETTING, "should not be calculating special BBMark if device has 8 bit words!?");
            return 1;
        }
        if (m.DevWordSize() != 2) {
            ALG_RAISE(api, ALG_ERR_SETTING, "device data width specified niether 16 nor 8!?");
            return 1;
        }
        // Every entry is set: the mark check walks the ones before the end code.
        for (u32 k = 0; k < kMarkEntries; ++k)
            mark[k] = BBMARK_SKIP;
        mark[0] = BBMARK_LOBYTE_ANY;
        mark[2] = BBMARK_LOBYTE_ANY;
        mark[6] = BBMARK_END;
    }

    const u64 maxBytes = static_cast<u64>(m.PageSize() + (m.ProgSpareArea() == 1 ? m.SpareSz() : 0)) *
                         m.DevWordSize() * m_bmp_img_blk * m.PagesPerBlk();
    api->EvtLogWrite(AlgFormat("Max user data size = %d bytes", static_cast<int>(maxBytes)).c_str());
    return 0;
}

int DatalightBmpLayout::Initialize(BadBlockMgr::KitAccess m)
{
    FlashProgAPI* api = m.Api();
    const u32 R = m.BlkBadMax();
    // Every reserved block has its map entry: a larger area would index past the map.
    if (R > MapEntries(m)) {
        ALG_RAISE(api, ALG_ERR_SETTING, "Reserved area exceeds the block map.");
        return 1;
    }
    m_page_bytes = (m.PageSize() + m.SpareSz()) * m.DevWordSize();
    for (int c = 0; c < 2; ++c) {
        if (!m_bmp_page[c].Allocate(api, m_page_bytes, BadBlockMgr::kNoMemoryText))
            return 1;
        for (int s = 0; s < kNumSockets; ++s)
            std::memset(m_bmp_page[c][s], 0x50 + 2 * s + c, m_page_bytes);
    }
    if (m_blank_page.Allocate(api, m_page_bytes, ALG_HERE) == nullptr)
        return 1;
    std::memset(m_blank_page.get(), 0xFF, m_page_bytes);

    m_rba.m_usRBAStartNo = m.DevBlocks() - R;
    m_rba.m_usRBABlkAmount = R;
    m_rba.m_usUBAStartNo = 0;
    if (m_rba.CheckLayout(m, ReservedArea::CHECK_IMAGE_SIZE | ReservedArea::CHECK_UBA_IN_DEVICE |
                                 ReservedArea::CHECK_RBA_IN_DEVICE | ReservedArea::CHECK_UBA_NOT_IN_RBA) != 0)
        return 1;
    m_bmp_img_blk = m_rba.m_usUBABlkAmount;
    ReservedArea::SelectBlocks(m, m_bmp_img_blk, m_bmp_img_blk + 2, false);
    m.LayoutImageBlocksSet(m_bmp_img_blk, m_bmp_img_blk + 1);
    // Every page of both blocks is the scheme's (page 0 the map, the others erased, spare areas
    // included): an image with data there would lose it.
    m.ReplacedImageBlocksSet(m_bmp_img_blk, m_bmp_img_blk + 1);
    return 0;
}

int DatalightBmpLayout::Translate(BadBlockMgr::KitAccess m, u32 blk, u32* dev) const
{
    const u32 k = blk - m_bmp_img_blk;
    if (blk >= m_bmp_img_blk && k < 2) {
        for (int s = 0; s < kNumSockets; ++s)
            dev[s] = m_bmp_blk[s] + k;
        return 0;
    }
    if (blk >= m_bmp_img_blk) {
        ALG_RAISE(m.Api(), ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    return m_rba.TranslateUba(m, blk, dev);
}

u32 DatalightBmpLayout::ProgWords(BadBlockMgr::KitAccess m, u32 blk) const
{
    return m.PageSize() + (m.ProgSpareArea() != 0 || blk >= m_bmp_img_blk ? m.SpareSz() : 0);
}

u32 DatalightBmpLayout::ReadWords(BadBlockMgr::KitAccess m) const
{
    return m.PageSize() + (m.ProgSpareArea() != 0 ? m.SpareSz() : 0);
}

int DatalightBmpLayout::PageData(BadBlockMgr::KitAccess m, u32 blk, u32 page, BadBlockMgr::DATA_MODE_E& mode,
                                 u8** buf, ImagePageInfo& info) const
{
    if (blk < m_bmp_img_blk)
        return m.BasePageDataGet(blk, page, mode, buf, info);
    if (page >= m.PagesPerBlk()) {
        ALG_RAISE(m.Api(), ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    if (page != 0) {
        mode = BadBlockMgr::DATA_MODE_GANG;
        for (int s = 0; s < kNumSockets; ++s)
            buf[s] = m_blank_page.get();
        return 0;
    }
    const u32 bmp_copy = blk - m_bmp_img_blk;
    if (bmp_copy >= 2) {
        ExcErrorMsg(ALG_ERR_ASSERT, ALG_HERE, "assert failed: bmp_copy<2 && bmp_copy>=0");
        return 1;
    }
    mode = BadBlockMgr::DATA_MODE_PER_DUT;
    for (int s = 0; s < kNumSockets; ++s)
        buf[s] = m_no_map[s] ? nullptr : m_bmp_page[bmp_copy][s];
    return 0;
}

std::string DatalightBmpLayout::SocketStart(BadBlockMgr::KitAccess m, int s)
{
    for (int c = 0; c < 2; ++c)
        std::memset(m_bmp_page[c][s], 0x50 + 2 * s + c, m_page_bytes);
    m_no_map[s] = true;
    m_bmp_blk[s] = m.DevBlocks() - 2;

    const u32 n = m.ListedCount(s);
    // The map's capacity less the two copies' entries.
    const u32 mapRoom = MapEntries(m) - 2;
    if (n > m_rba.m_usRBABlkAmount - 2)
        return AlgFormat("Reserved block array too small, need:%d blocks on DUT%d \n", static_cast<int>(n), s + 1);
    if (n > mapRoom)
        return AlgFormat("Map table is too small for %d blocks on DUT%d \n", static_cast<int>(n), s + 1);
    return std::string();
}

std::string DatalightBmpLayout::NoPairText(int s)
{
    return AlgFormat("No two adjacent free blocks for the block map on DUT%d \n", s + 1);
}

DatalightBmpPage::Header DatalightBmpLayout::DeviceHeader(BadBlockMgr::KitAccess m) const
{
    DatalightBmpPage::Header h;
    h.clientBlocks = m.DevBlocks() - m.BlkBadMax();
    h.blockSizeCode =
        DatalightBmpPage::BlockSizeCode(static_cast<u64>(m.PageSize()) * m.PagesPerBlk() * m.DevWordSize());
    h.reservedBlocks = m.BlkBadMax();
    return h;
}

bool DatalightBmpLayout::PagesWrite(BadBlockMgr::KitAccess m, int s, const DatalightBmpPage::Header& header,
                                    const u32* map)
{
    for (int c = 0; c < 2; ++c) {
        u8* page = m_bmp_page[c][s];
        if (!DatalightBmpPage::Write(m.Api(), header, map, c, m.MainareaSzBytes(), m_page_bytes, page))
            return false;
        // 16-bit devices take the sequence with the bytes of every word exchanged.
        if (m.Scheme().BBMgr_SwapEndian(page, m_page_bytes, nullptr, 0) != 0)
            return false;
    }
    m_no_map[s] = false;
    return true;
}

std::string DatalightBmpLayout::StackedMap(BadBlockMgr::KitAccess m, int s, u32* map, u32 partStart,
                                           u32 (*entry)(u32 rel))
{
    const u32 last = m.DevBlocks() - 1;
    const u32 rbaStart = m.DevBlocks() - m.BlkBadMax();
    BadBlockMgr::BadBlkTable* list = m.List(s);
    const u32 n = m.ListedCount(s);
    std::memset(map, 0xFF, MapEntries(m) * 4);

    // The copies: down from the top past a listed top block, or past a listed block below the
    // top together with the top.
    u32 top = last;
    for (u32 j = n; j > 0 && list[j - 1].blk_num >= rbaStart; --j) {
        const u32 b = list[j - 1].blk_num;
        if (b == top) {
            map[last - top] = DatalightBmpPage::kBadReserved;
            top -= 1;
        } else if (b + 1 == top) {
            map[last - top] = map[last - b] = DatalightBmpPage::kBadReserved;
            top -= 2;
        } else {
            break;
        }
    }
    if (top < rbaStart + 1)
        return NoPairText(s);
    map[last - top] = map[last - top + 1] = DatalightBmpPage::kMapCopy;
    m_bmp_blk[s] = top - 1;

    // Replacements: the next unlisted block below the copies, downward, in list order.
    i64 cand = static_cast<i64>(top) - 2;
    u32 left = 0;
    for (u32 i = 0; i < n; ++i)
        left += list[i].blk_num >= partStart && list[i].blk_num < rbaStart ? 1 : 0;
    for (u32 i = 0; i < n; ++i) {
        const u32 b = list[i].blk_num;
        if (b < partStart || b >= rbaStart)
            continue;
        while (cand >= static_cast<i64>(rbaStart) && ReservedArea::IsListed(m, s, static_cast<u64>(cand))) {
            map[last - static_cast<u32>(cand)] = DatalightBmpPage::kBadReserved;
            --cand;
        }
        // Below the reserved area a replacement would take a block the image uses.
        if (cand < static_cast<i64>(rbaStart))
            return AlgFormat("Reserved block array too small, need:%d blocks on DUT%d \n",
                             static_cast<int>(m.BlkBadMax() + left), s + 1);
        list[i].repl_blk = static_cast<u32>(cand);
        map[last - static_cast<u32>(cand)] = entry(b - partStart);
        --cand;
        --left;
    }
    // Every listed reserved block is entered bad, also those no walk met.
    for (u32 i = 0; i < n; ++i)
        if (list[i].blk_num >= rbaStart)
            map[last - list[i].blk_num] = DatalightBmpPage::kBadReserved;
    return std::string();
}

void DatalightBmpLayout::Free()
{
    m_bmp_page[0].Free();
    m_bmp_page[1].Free();
    m_blank_page.Release();
}
