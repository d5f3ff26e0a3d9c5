#include "bbm/replace/Gbbm22ControlBlocks.h"

#include <cstring>
#include <string>

#include "include/AlgError.h"
#include "platform/dbg.h"

namespace {

const char kUnlockedSignature[] = "ULOCKPCH";
const char kLockedSignature[] = "LOCKPCHD";
// Job parameter whose 0 stores generated 16-bit words with their two bytes exchanged.
constexpr int kJobByteOrder = 8;
// What SFStringGet may write: a text and its terminator.
constexpr u32 kTextBufferBytes = 257;
constexpr u32 kEpiaPageBytes = 512;

void Put32(u8* p, u32 v)
{
    for (int k = 0; k < 4; ++k)
        p[k] = static_cast<u8>(v >> (8 * k));
}

}  // namespace

const ReservedArea::Style Gbbm22ControlBlocks::kStyle = {kControlBlocks, 2, 4, 0, nullptr, true};

u32 Gbbm22ControlBlocks::ControlBlock(int s, u32 d) const
{
    const ReservedArea& rba = m_pcb.m_rba;
    return d < 4 ? rba.m_bottom_blk[d][s] : rba.m_top_blk[d - 4][s];
}

u8* Gbbm22ControlBlocks::Page(u32 kind, int s) const
{
    switch (kind) {
    case PAGE_UNLOCKED_HEADER: return m_pcb.m_ulock_hdr_page[s];
    case PAGE_PART_INFO: return m_partinfo_page[s];
    case PAGE_LOCKED_HEADER: return m_pcb.m_lock_hdr_page[s];
    case PAGE_UNLOCKED_MAP: return m_pcb.m_ubmp_page[s];
    case PAGE_LOCKED_MAP: return m_pcb.m_lbmp_page[s];
    case PAGE_UNLOCKED_HEADER2: return m_ulock_hdr2_page[s];
    default: return m_epia_page[s];
    }
}

// ---------------------------------------------------------------- Initialize

int Gbbm22ControlBlocks::Initialize(BadBlockMgr::KitAccess m)
{
    FlashProgAPI* api = m.Api();
    ReservedArea& rba = m_pcb.m_rba;
    m_parts.m_version = PartInfoPage::kVersionGbbm22;
    if (m_variant.countedPartitions) {
        if (m_parts.ReadCounted(m) != 0)
            return 1;
    } else {
        m_parts.ReadSettings(m, true, true);
    }
    if (rba.ReadReserveSize(m, kStyle) != 0 || m.BaseInitialize() != 0)
        return 1;

    // The scheme's own pages, never the host's image buffer (its page windows live there).
    const u32 bytes = m.PageSzBytes();
    m_pcb.m_page_bytes = bytes;
    SocketPageBuffers* const sets[] = {&m_pcb.m_ulock_hdr_page, &m_partinfo_page,  &m_pcb.m_ubmp_page,
                                       &m_pcb.m_lbmp_page,      &m_pcb.m_lock_hdr_page, &m_epia_page,
                                       &m_ulock_hdr2_page,      &m_pcb.m_pcb_work_page};
    for (SocketPageBuffers* set : sets) {
        if (!m_variant.epia && (set == &m_epia_page || set == &m_ulock_hdr2_page))
            continue;
        if (!set->Allocate(api, bytes, BadBlockMgr::kNoMemoryText))
            return 1;
    }
    if (m_pcb.m_blank_page.Allocate(api, bytes, ALG_HERE) == nullptr)
        return 1;
    std::memset(m_pcb.m_blank_page.get(), 0xFF, bytes);
    if (m_part_entries.Allocate(api, PartInfoPage::kTableBytes, ALG_HERE) == nullptr)
        return 1;
    std::memset(m_part_entries.get(), 0xFF, PartInfoPage::kTableBytes);

    if (rba.ReadAreaSettings(m, false) != 0)
        return 1;
    rba.UnlockedAreaSet(m);
    if (m_variant.epia) {
        if (!m.SFValueGetPrivate("EPIAID", &m_epia_id, ALG_HERE) ||
            !m.SFValueGetPrivate("EPIASize", &m_epia_size, ALG_HERE))
            return 1;
        ReadEpiaText(m, "EPIAInf1", m_epia_info);
        ReadEpiaText(m, "EPIAInf2", m_epia_info + kEpiaTextBytes);
    }

    if (rba.CheckLayout(m, ReservedArea::CHECKS_ALL) != 0)
        return 1;
    // The control blocks as the image numbers them (the RBA's first blocks only when the UBA
    // starts at block 0 and the image is as long as the device).
    const u32 n = UbaBlocks();
    ReservedArea::SelectBlocks(m, n, n + kControlBlocks);
    m.LayoutImageBlocksSet(n, n + kControlBlocks - 1);
    // Every page of the six is the scheme's own (a built page or the blank one): the image's
    // data there reaches no device.
    m.ReplacedImageBlocksSet(n, n + kControlBlocks - 1);
    return 0;
}

void Gbbm22ControlBlocks::ReadEpiaText(BadBlockMgr::KitAccess m, const char* key, u8* field)
{
    std::memset(field, 0x00, kEpiaTextBytes);
    char buffer[kTextBufferBytes] = {};
    char* text = buffer;
    if (!m.Api()->SFStringGet(key, &text) || text == nullptr) {
        dbgprintf("%s not given: its EPIA field stays 0x00\n", key);
        return;
    }
    // The host may point the text at its own copy.
    u32 length = 0;
    while (length < kEpiaTextBytes && text[length] != '\0')
        ++length;
    std::memcpy(field, text, length);
}

void Gbbm22ControlBlocks::Release()
{
    m_part_entries.Release();
    m_ulock_hdr2_page.Free();
    m_epia_page.Free();
    m_partinfo_page.Free();
    m_pcb.Release(nullptr);
}

// ---------------------------------------------------------------- power-up

int Gbbm22ControlBlocks::FillPartEntries(BadBlockMgr::KitAccess m)
{
    return m_parts.FillTable(m, m_part_entries.get(), m_variant.partitionFormatKey);
}

int Gbbm22ControlBlocks::AssignReplacements(BadBlockMgr::KitAccess m)
{
    return m_pcb.m_rba.AssignReplacements(m, kStyle);
}

Gbbm22ControlBlocks::PageForm Gbbm22ControlBlocks::Form(BadBlockMgr::KitAccess m)
{
    const u32 words = m.PageSize();
    if (words == 512 && m.DataWidth() == 8 && m.SpareSzBytes() >= Gbbm2ControlBlocks::kChunkBytes)
        return FORM_SMALL8;
    // FE at spare bytes 5 and 21.
    if (words == 512 && m.DataWidth() == 16 && m.SpareSzBytes() >= 2 * Gbbm2ControlBlocks::kChunkBytes)
        return FORM_SMALL16;
    // Four sectors of 512 bytes and four chunks of 16.
    if ((words == 1024 || words == 2048) && m.MainareaSzBytes() >= Gbbm2ControlBlocks::kLargeMainBytes &&
        m.SpareSzBytes() >= Gbbm2ControlBlocks::kLargeSpareBytes)
        return FORM_LARGE;
    if (words == 256) {
        ALG_RAISE(m.Api(), ALG_ERR_SETUP, "Under development.");
        return FORM_NONE;
    }
    dbgprintf("m_page_size = %d\n", static_cast<int>(words));
    ALG_RAISE(m.Api(), ALG_ERR_SETUP, "Not defined spare area.");
    return FORM_NONE;
}

// Per socket, kinds 0..6, each page 0xFF first, its main area, its spare values by the form, then
// byte-exchanged under job value 8 = 0:
//   512 words x8:  the GBBM 2.0 small-page values (kinds 4..6 as the locked map, kind 1 none)
//   512 words x16: FE at spare bytes 5 and 21
//   large pages:   FF FF FF FF FF FE FF FF (the codes are added when a page is composed)
int Gbbm22ControlBlocks::BuildPages(BadBlockMgr::KitAccess m)
{
    const PageForm form = Form(m);
    if (form == FORM_NONE)
        return 1;
    const bool swap = m.DataWidth() == 16 && m.Api()->ParamValueGet(kJobByteOrder) == 0;
    const ReservedArea& rba = m_pcb.m_rba;
    const u32 rbaStart = rba.m_usRBAStartNo;
    const u32 unlockedStart = rba.m_UnlockedAreaStartBlk;
    const u32 main = m.MainareaSzBytes();
    const u32 bytes = m_pcb.m_page_bytes;
    int result = 0;
    const u32 kinds = PageKinds();
    const u32 mapMax =
        m_variant.sectorMaps ? Gbbm2ControlBlocks::kSectorMapEntriesMax : Gbbm2ControlBlocks::kMapEntriesMax;
    for (int s = 0; s < kNumSockets; ++s) {
        for (u32 kind = 0; kind < kinds; ++kind)
            std::memset(Page(kind, s), 0xFF, bytes);
        const u32 n = m.ListedCount(s);
        const BadBlockMgr::BadBlkTable* list = m.List(s);
        // A small page carries one sector of a map: 127 entries.
        u32 tooMany = n > mapMax ? n : 0;
        if (tooMany == 0 && form != FORM_LARGE) {
            const u32 unlocked = Gbbm2ControlBlocks::MapEntryCount(list, n, unlockedStart, rbaStart);
            const u32 locked = Gbbm2ControlBlocks::MapEntryCount(list, n, 0, unlockedStart);
            const u32 most = unlocked > locked ? unlocked : locked;
            tooMany = most > Gbbm2ControlBlocks::kMapEntriesMax ? most : 0;
        }
        if (tooMany != 0) {
            const std::string text =
                AlgFormat("Map table is too small for %d blocks on DUT%d \n", static_cast<int>(tooMany), s + 1);
            if (m.RejectSocket(s, text.c_str()) != 0)
                result = 1;
            continue;
        }
        Gbbm2ControlBlocks::BuildHeaderPage(Page(PAGE_UNLOCKED_HEADER, s), kUnlockedSignature, ControlBlock(s, 3));
        m_parts.Build(Page(PAGE_PART_INFO, s), m_part_entries.get());
        Gbbm2ControlBlocks::BuildHeaderPage(Page(PAGE_LOCKED_HEADER, s), kLockedSignature,
                                            ControlBlock(s, m_variant.lockedHeaderNamesSecond ? 5 : 4));
        if (m_variant.sectorMaps) {
            Gbbm2ControlBlocks::BuildSectorMapPage(Page(PAGE_UNLOCKED_MAP, s), main, list, n, unlockedStart, rbaStart,
                                                   rbaStart);
            Gbbm2ControlBlocks::BuildSectorMapPage(Page(PAGE_LOCKED_MAP, s), main, list, n, 0, unlockedStart,
                                                   rbaStart);
        } else {
            Gbbm2ControlBlocks::BuildMapPage(Page(PAGE_UNLOCKED_MAP, s), list, n, unlockedStart, rbaStart, rbaStart);
            Gbbm2ControlBlocks::BuildMapPage(Page(PAGE_LOCKED_MAP, s), list, n, 0, unlockedStart, rbaStart);
        }
        if (m_variant.epia) {
            Gbbm2ControlBlocks::BuildHeaderPage(Page(PAGE_UNLOCKED_HEADER2, s), kUnlockedSignature,
                                                ControlBlock(s, 2));
            u8* const epia = Page(PAGE_EPIA, s);
            Put32(epia, m_epia_id);
            Put32(epia + 4, m_epia_size);
            std::memcpy(epia + 8, m_epia_info, sizeof m_epia_info);
            static_assert(8 + sizeof m_epia_info == kEpiaPageBytes, "the EPIA fields fill one sector");
        }

        for (u32 kind = 0; kind < kinds; ++kind) {
            u8* const page = Page(kind, s);
            u8* const spare = page + main;
            switch (form) {
            case FORM_SMALL8:
                Gbbm2ControlBlocks::SetSpareAreaValues(page, spare, m.SpareSzBytes(), kind, rbaStart, m.DevBlocks(),
                                                       m.PagesPerBlk());
                break;
            case FORM_SMALL16: Gbbm2ControlBlocks::SetSpareAreaValues16(spare, m.SpareSzBytes()); break;
            case FORM_LARGE:
                if (m_variant.largeSpare != nullptr)
                    m_variant.largeSpare(page, spare, m.SpareSzBytes());
                else
                    Gbbm2ControlBlocks::SetSpareAreaValuesLargeDW(page, spare, kind);
                break;
            case FORM_NONE: break;
            }
            if (swap)
                m.Scheme().BBMgr_SwapEndian(page, bytes, nullptr, 16);
        }
    }
    return result;
}

// ---------------------------------------------------------------- translation

int Gbbm22ControlBlocks::Translate(BadBlockMgr::KitAccess m, u32 img, u32* dev)
{
    if (img >= m.NumBlocksProgGet()) {
        ALG_RAISE(m.Api(), ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    const u32 n = UbaBlocks();
    if (img < n)
        return m_pcb.m_rba.TranslateUba(m, img, dev);
    for (int s = 0; s < kNumSockets; ++s)
        dev[s] = ControlBlock(s, img - n);
    return 0;
}

// ---------------------------------------------------------------- page requests

// Control block d (per socket unless one buffer is said; blank: the blank page):
//   d 0, 1 (the RBA blocks): every page blank, one buffer
//   d 5 (LPCB #2), and d 3 (UPCB #2) but on 2048 words: every page blank
//   512 words x8, the kind page itself:
//     d 2: pages 0, 1 kind 0; 2, 3 blank; 4 and up kind 3
//     d 4: pages 0, 1 kind 2; 2, 3 kind 1; 4 and up kind 4
//   512 words x16, the kind page with its first 512 bytes again in the second 512:
//     d 2: page 0 kind 0; 1 blank; 2, 3 kind 3; 4 and up blank, one buffer
//     d 4: page 0 kind 2; 1 kind 1; 2, 3 kind 4; 4 and up blank, one buffer
//   large pages: LargePageDataGet
int Gbbm22ControlBlocks::PageDataGet(BadBlockMgr::KitAccess m, u32 blk, u32 page, BadBlockMgr::DATA_MODE_E& mode,
                                     u8** buf, ImagePageInfo& info)
{
    if (blk >= m.NumBlocksProgGet() || page >= m.PagesPerBlk()) {
        ALG_RAISE(m.Api(), ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    const u32 n = UbaBlocks();
    if (blk < n)
        return m.BasePageDataGet(blk, page, mode, buf, info);
    const u32 d = blk - n;
    if (d >= kControlBlocks) {
        ALG_RAISE(m.Api(), ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    if (blk == 511)
        dbgprintf("block_num = 511, blk_num = %d\n", static_cast<int>(d));
    const PageForm form = Form(m);
    if (form == FORM_NONE)
        return 1;
    if (d < 2) {
        m_pcb.Blank(BadBlockMgr::DATA_MODE_GANG, mode, buf);
        return 0;
    }
    const bool twoUpcbs = form == FORM_LARGE && m.PageSize() == 2048 && m_variant.epia;
    if (d == 5 || (d == 3 && !twoUpcbs)) {
        m_pcb.Blank(BadBlockMgr::DATA_MODE_PER_DUT, mode, buf);
        return 0;
    }
    if (form == FORM_LARGE)
        return LargePageDataGet(m, d, page, mode, buf);

    const bool unlocked = d == 2;
    const u32 header = unlocked ? PAGE_UNLOCKED_HEADER : PAGE_LOCKED_HEADER;
    const u32 map = unlocked ? PAGE_UNLOCKED_MAP : PAGE_LOCKED_MAP;
    // Kind of the page, or kPageKinds for a blank one.
    u32 kind = kPageKinds;
    if (form == FORM_SMALL8) {
        kind = page < 2 ? header : page < 4 ? (unlocked ? kPageKinds : PAGE_PART_INFO) : map;
    } else {
        if (page >= 4) {
            m_pcb.Blank(BadBlockMgr::DATA_MODE_GANG, mode, buf);
            return 0;
        }
        kind = page == 0 ? header : page == 1 ? (unlocked ? kPageKinds : PAGE_PART_INFO) : map;
    }
    if (kind == kPageKinds) {
        m_pcb.Blank(BadBlockMgr::DATA_MODE_PER_DUT, mode, buf);
        return 0;
    }
    mode = BadBlockMgr::DATA_MODE_PER_DUT;
    for (int s = 0; s < kNumSockets; ++s)
        buf[s] = form == FORM_SMALL8 ? Page(kind, s) : m_pcb.ComposeDoubled(s, Page(kind, s));
    return 0;
}

// Large pages (2048 main bytes), composed per socket of four sectors S0..S3 and their spare
// chunks C0..C3; K(a) is sector a of the kind-K page, sp(K) its first 16 spare bytes, and every
// chunk given with a sector carries the complemented code of that sector in bytes 8..10:
//   d      page  S0, S1  S2, S3            C0, C1  C2, C3
//   2      0     0(0)    6(0) on 2048 words  sp(0)   sp(0) on 2048 words (else blank)
//   3      0     5(0)    6(0)              sp(0)   sp(0)      (2048 words only)
//   2, 3   1     3(0)    3(1)              sp(3)   sp(3)
//   4      0     2(0)    1(0)              sp(2)   sp(1)
//   4      1     4(0)    4(1)              sp(4)   sp(4)
// Every other page blank. (Page 2 would carry map sectors 2 and 3, which only a socket with more
// than 254 entries fills, and such a socket is failed.)
// Variants with their own large spare (one-sector maps, no EPIA): no code added, every chunk as
// its kind page has it; S2, S3 of a map page (page 1) its head sector, FE FC 01 00 then 0xFF
// (their chunks carry the code of the whole sector 0, as the format has it); UPCB #2 erased.
int Gbbm22ControlBlocks::LargePageDataGet(BadBlockMgr::KitAccess m, u32 d, u32 page, BadBlockMgr::DATA_MODE_E& mode,
                                          u8** buf)
{
    if (page > 1) {
        m_pcb.Blank(BadBlockMgr::DATA_MODE_PER_DUT, mode, buf);
        return 0;
    }
    const u32 main = m.MainareaSzBytes();
    const u32 sector = Gbbm2ControlBlocks::kSectorBytes;
    const bool epia = m.PageSize() == 2048 && m_variant.epia;
    // The kind pages' spare chunks carry their codes already.
    const bool codes = m_variant.largeSpare == nullptr;
    mode = BadBlockMgr::DATA_MODE_PER_DUT;
    for (int s = 0; s < kNumSockets; ++s) {
        if (page == 1 && !m_variant.sectorMaps) {
            // One-sector maps: the map's head in sectors 2 and 3, every chunk the map's.
            buf[s] = m_pcb.ComposeMap(m, s, Page(d == 4 ? PAGE_LOCKED_MAP : PAGE_UNLOCKED_MAP, s));
            if (buf[s] == nullptr)
                return 1;
            continue;
        }
        const u8* first = nullptr;
        const u8* second = nullptr;
        const u8* firstChunk = nullptr;
        const u8* secondChunk = nullptr;
        if (d == 4) {
            const u8* a = Page(page == 0 ? PAGE_LOCKED_HEADER : PAGE_LOCKED_MAP, s);
            const u8* b = page == 0 ? Page(PAGE_PART_INFO, s) : a + sector;
            first = a;
            second = b;
            firstChunk = a + main;
            secondChunk = page == 0 ? b + main : a + main;
        } else if (page == 0) {
            const u8* h = Page(d == 2 ? PAGE_UNLOCKED_HEADER : PAGE_UNLOCKED_HEADER2, s);
            const u8* sp0 = Page(PAGE_UNLOCKED_HEADER, s) + main;
            first = h;
            firstChunk = sp0;
            if (epia) {
                second = Page(PAGE_EPIA, s);
                secondChunk = sp0;
            }
        } else {
            const u8* map = Page(PAGE_UNLOCKED_MAP, s);
            first = map;
            second = map + sector;
            firstChunk = secondChunk = map + main;
        }
        const u8* const sectors[4] = {first, first, second, second};
        const u8* const chunks[4] = {firstChunk, firstChunk, secondChunk, secondChunk};
        buf[s] = m_pcb.ComposeSectors(m, s, sectors, chunks, codes);
        if (buf[s] == nullptr)
            return 1;
    }
    return 0;
}
