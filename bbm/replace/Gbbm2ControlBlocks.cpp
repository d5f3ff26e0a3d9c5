/*
 * Builds, per socket, the control pages that record a device's bad blocks and their replacements,
 * and answers the programmer's block and page requests from them. InitializeSettings must run
 * first, as it allocates the page buffers and sets m_page_bytes, the length that later fills and
 * copies use; InitializeLayout then fixes the block layout. Generate fills the header and map
 * pages from the bad-block list, including their spare bytes. PageDataGetCommon serves image pages
 * and small control pages itself and leaves large ones to its caller, which has the Compose
 * functions to assemble them in one work page per socket. The static page builders work on buffers
 * passed in, so the GBBM 2.2 scheme uses them too.
 */
#include "bbm/replace/Gbbm2ControlBlocks.h"

#include <cstring>
#include <string>
#include <utility>

#include "bbm/codes/BBEcc.h"
#include "bbm/codes/LineColumnParity.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

namespace {

const char kUnlockedSignature[] = "ULOCKPCH";
const char kLockedSignature[] = "LOCKPCHD";
// Opens every map sector. These 4 bytes and 127 entries of 4 bytes fill a 512-byte sector exactly.
const u8 kMapHead[4] = {0xFE, 0xFC, 0x01, 0x00};
// Job parameter whose 0 stores generated 16-bit words with their two bytes exchanged.
constexpr int kJobByteOrder = 8;

// Page sizes in main words.
constexpr u32 kSmallPageWords = 512;
constexpr u32 kUnsupportedPageWords = 256;

void Put16(u8* p, u32 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

void Put24(u8* p, u32 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
}

// The first spare bytes of a large control page.
const u8 kLargeSpare[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF};

// GetECC's bit of V for P1(j) of bit-address bit j, on 8-bit and 16-bit devices.
const int kGetEccPos8[12] = {15, 1, 3, 5, 7, 17, 19, 21, 23, 9, 11, 13};
// The 8-bit table moved on by one place: address bit j takes the position that bit j - 1 has
// there, and bit 0, which picks the byte within a word, takes the one left over (13).
const int kGetEccPos16[12] = {13, 15, 1, 3, 5, 7, 17, 19, 21, 23, 9, 11};

// GetECC as a layout of the line/column parity set: address bits 0..2 are the column parities,
// 3..11 the line parities; V's bit 23 is code bit 7 (the first byte's top bit), every bit
// complemented.
codes::ParityLayout GetEccLayout(const int (&pos)[12])
{
    // Each table holds the twelve odd positions 1..23 once, and the loop below also fills the even
    // position under each, so all 24 entries set to zero here are overwritten.
    codes::ParitySource sources[24];
    for (codes::ParitySource& x : sources)
        x = codes::kZeroBit;
    // Reverses the byte order but keeps the bit order within a byte: V bit 23 becomes code bit 7,
    // bit 15 stays 15 and bit 1 becomes 17. Stored low byte first, the code therefore begins with
    // V's top byte.
    const auto codeBit = [](int vbit) { return 8 * (2 - vbit / 8) + vbit % 8; };
    const auto addressBit = [](int q, int v) { return q < 3 ? codes::Column(q, v) : codes::Line(q - 3, v); };
    for (int j = 0; j < 12; ++j) {
        sources[codeBit(pos[j])] = codes::Not(addressBit(j, 1));
        sources[codeBit(pos[j] - 1)] = codes::Not(addressBit(j, 0));
    }
    return codes::ParityLayout(sources, 24);
}

}  // namespace

// One block is kept at the top of the reserved area for the LPCB and two at the bottom for the
// UPCBs.
const ReservedArea::Style Gbbm2ControlBlocks::kStyle = {kControlBlocks, 1, 2, 0, nullptr, false};

// ---------------------------------------------------------------- Initialize

int Gbbm2ControlBlocks::InitializeSettings(BadBlockMgr::KitAccess m)
{
    // The reserve size is read before the base Initialize, which is skipped when that read fails.
    // The page size is taken only after both have succeeded.
    if (m_rba.ReadReserveSize(m, kStyle) != 0 || m.BaseInitialize() != 0)
        return 1;

    FlashProgAPI* api = m.Api();
    m_page_bytes = m.PageSzBytes();
    SocketPageBuffers* const sets[] = {&m_ulock_hdr_page, &m_lock_hdr_page, &m_ubmp_page, &m_lbmp_page,
                                       &m_pcb_work_page};
    for (SocketPageBuffers* set : sets)
        if (!set->Allocate(api, m_page_bytes, BadBlockMgr::kNoMemoryText))
            return 1;
    if (m_blank_page.Allocate(api, m_page_bytes, ALG_HERE) == nullptr)
        return 1;
    // One blank page serves all sockets, so nothing may write to it after this fill.
    std::memset(m_blank_page.get(), 0xFF, m_page_bytes);

    return m_rba.ReadAreaSettings(m, true);
}

// Needs the settings read by InitializeSettings. Answers 1 when the layout check fails, and then
// no blocks are selected and no replaced ranges are named.
int Gbbm2ControlBlocks::InitializeLayout(BadBlockMgr::KitAccess m, bool upcbsOverImage, u32 lpcbSource)
{
    m_rba.UnlockedAreaSet(m);
    if (m_rba.CheckLayout(m, ReservedArea::CHECKS_ALL) != 0)
        return 1;
    ReservedArea::SelectBlocks(m, m.NumBlocksReadGet(), m.NumBlocksProgGet());
    // The host walks only the blocks its image covers: the image must reach the LPCB's block.
    m.LayoutImageBlocksSet(UbaBlocks(), UbaBlocks() + kControlBlocks - 1);
    NameReplacedImagePages(m, upcbsOverImage, lpcbSource);
    return 0;
}

// Lists the image bytes that control pages take the place of. The ranges mirror what the page
// requests and the Compose functions overwrite, so a change to either side has to be made on both.
void Gbbm2ControlBlocks::NameReplacedImagePages(BadBlockMgr::KitAccess m, bool upcbsOverImage, u32 lpcbSource)
{
    const u32 n = UbaBlocks();
    const u32 pages = m.PagesPerBlk();
    m_replaced_count = 0;
    // Empty ranges are skipped, and ranges beyond the array's capacity are dropped rather than
    // written past its end.
    const auto name = [this](BadBlockMgr::ImagePages r) {
        if (r.count != 0 && m_replaced_count < kReplacedRangesMax)
            m_replaced[m_replaced_count++] = r;
    };
    // Takes an inclusive last page and cuts it to the block. With 32 pages, first 4 and last 31
    // give a count of 28; a first page outside the block names nothing, which covers the call from
    // page 1 on a one-page block.
    const auto wholePages = [&name, pages](u32 blk, u32 first, u32 last) {
        if (first < pages)
            name({blk, first, (last < pages ? last + 1 : pages) - first});
    };
    // The header over an image page: sectors 0 and 1, spare chunks 0 and 1.
    const auto headerBytes = [&name, &m](u32 blk) {
        // Two ranges, because the main and spare parts are not adjacent: bytes 0..1023 of page 0,
        // then 32 bytes from the start of the spare area. This is what ComposeOver lays over an
        // image page.
        name({blk, 0, 1, 0, 2 * kSectorBytes});
        name({blk, 0, 1, m.MainareaSzBytes(), 2 * kChunkBytes});
    };
    if (m.PageSize() == kSmallPageWords) {
        wholePages(n, 0, pages - 1);
        wholePages(n + 1, 0, pages - 1);
        // Pages 2 and 3 of the LPCB are left out because SmallPageDataGet answers them with the
        // image's own data.
        wholePages(n + 2, 0, 1);
        wholePages(n + 2, 4, pages - 1);
    } else {
        const u32 lpcb = n + kControlBlocks - 1;
        // The LPCB's header may be laid over page 0 of its own image block or of another one. Only
        // in the first case does part of its own page 0 still come from the image.
        const bool lpcbOverOwn = lpcbSource == kLpcbOwnBlock || lpcbSource == lpcb;
        for (u32 blk = n; blk <= lpcb; ++blk) {
            if (blk == lpcb ? lpcbOverOwn : upcbsOverImage) {
                headerBytes(blk);
                wholePages(blk, 1, pages - 1);
            } else {
                wholePages(blk, 0, pages - 1);
            }
        }
        // The LPCB's own image block was named whole above. Here the source block gives up just
        // the header's bytes, as the rest of its page 0 is carried into the composed page.
        if (!lpcbOverOwn)
            headerBytes(lpcbSource);
    }
    m.ImagePageBytesReplacedSet(m_replaced, m_replaced_count);
}

void Gbbm2ControlBlocks::Release(FlashProgAPI*)
{
    m_ulock_hdr_page.Free();
    m_lock_hdr_page.Free();
    m_ubmp_page.Free();
    m_lbmp_page.Free();
    m_pcb_work_page.Free();
    m_blank_page.Release();
}

// ---------------------------------------------------------------- page formats

void Gbbm2ControlBlocks::BuildHeaderPage(u8* page, const char* signature, u32 block)
{
    // Copies the eight characters without their terminator. Only bytes 0..19 are written here; the
    // rest of the page keeps what the caller put there.
    std::memcpy(page, signature, 8);
    Put16(page + 8, 1);
    // Low 16 bits, low byte first: block 0x03FE is stored as FE 03.
    Put16(page + 10, block);
    std::memset(page + 12, 0, 8);
}

// Writes one sector's map of the listed blocks in from <= block < to. The page must already be
// 0xFF, since the space after the last entry is not touched.
void Gbbm2ControlBlocks::BuildMapPage(u8* page, const BadBlockMgr::BadBlkTable* list, u32 n, u32 from, u32 to,
                                      u32 rbaStart)
{
    std::memcpy(page, kMapHead, sizeof kMapHead);
    u8* at = page + sizeof kMapHead;
    // The limit applies to list entries looked at, not to entries written, so a longer list could
    // lose blocks that belong in this map. The callers reject such a socket beforehand.
    const u32 looked = n < kMapEntriesMax ? n : kMapEntriesMax;
    for (u32 i = 0; i < looked; ++i) {
        if (list[i].blk_num < from || list[i].blk_num >= to)
            continue;
        Put16(at, list[i].blk_num);
        // The replacement is stored relative to the RBA start: block 37 replaced by block 1003,
        // with the RBA at 1000, gives 25 00 03 00.
        Put16(at + 2, list[i].repl_blk - rbaStart);
        at += 4;
    }
}

void Gbbm2ControlBlocks::BuildSectorMapPage(u8* page, u32 mainBytes, const BadBlockMgr::BadBlkTable* list, u32 n,
                                            u32 from, u32 to, u32 rbaStart)
{
    const u32 sectors = mainBytes / kSectorBytes;
    // Each sector gets its head, even those that stay without entries.
    for (u32 k = 0; k < sectors; ++k)
        std::memcpy(page + k * kSectorBytes, kMapHead, sizeof kMapHead);
    // A main area of 2048 bytes has room for 4 * 127 = 508 entries but is held to 254, so entries
    // reach only its first two sectors.
    u32 room = sectors * kMapEntriesMax;
    if (room > kSectorMapEntriesMax)
        room = kSectorMapEntriesMax;
    u32 written = 0;
    // Unlike BuildMapPage, the limit counts entries written, so blocks outside the range use up no
    // room.
    for (u32 i = 0; i < n && written < room; ++i) {
        if (list[i].blk_num < from || list[i].blk_num >= to)
            continue;
        // Entry 130, counted from 0, falls in sector 1 as its entry 3, at byte 512 + 4 + 12 = 528.
        u8* at = page + (written / kMapEntriesMax) * kSectorBytes + sizeof kMapHead + (written % kMapEntriesMax) * 4;
        Put16(at, list[i].blk_num);
        Put16(at + 2, list[i].repl_blk - rbaStart);
        ++written;
    }
}

// Uses the same half-open range as the map builders, so a caller can tell in advance whether a map
// will fit.
u32 Gbbm2ControlBlocks::MapEntryCount(const BadBlockMgr::BadBlkTable* list, u32 n, u32 from, u32 to)
{
    u32 count = 0;
    for (u32 i = 0; i < n; ++i)
        if (list[i].blk_num >= from && list[i].blk_num < to)
            ++count;
    return count;
}

// Small-page spare areas (bytes 11 on 0xFF):
//   unlocked header, locked header, unlocked map: 0..2 their address (A1, A2, A1 + 2, low 24
//     bits, low byte first), 3..5 FE FF FF, 6..8 the code, 9..10 00 00
//   locked map (and kinds above): 0..2 FE FF FF, 3..5 the code, 6..8 00 00 FF, 9..10 FF FF
// A1 = the RBA start's first page, A2 = the device's last block's first page; the code is
// EccGen3 of the first 512 main bytes, not complemented.
void Gbbm2ControlBlocks::SetSpareAreaValues(const u8* page, u8* spare, u32 spareBytes, u32 kind, u32 rbaStart,
                                            u32 devBlocks, u32 pagesPerBlk)
{
    // The partition page keeps the spare bytes it came with.
    if (kind == PAGE_PART_INFO)
        return;
    std::memset(spare, 0xFF, spareBytes);
    // Leaves its result in ecc_gen, which the next EccGen3 call replaces, so it has to be copied
    // out before then.
    EccGen3(page, false);
    // Page addresses, not block numbers: an RBA start of 1000 with 32 pages per block gives 32000,
    // stored as 00 7D 00.
    const u32 a1 = rbaStart * pagesPerBlk;
    const u32 a2 = (devBlocks - 1) * pagesPerBlk;
    u8* fields = spare;
    switch (kind) {
    case PAGE_UNLOCKED_HEADER: Put24(spare, a1); fields = spare + 3; break;
    case PAGE_LOCKED_HEADER: Put24(spare, a2); fields = spare + 3; break;
    case PAGE_UNLOCKED_MAP: Put24(spare, a1 + 2); fields = spare + 3; break;
    default: break;
    }
    // Written relative to fields, so one sequence serves both layouts: after a 3-byte address the
    // last byte lands at spare byte 10, without one at byte 7.
    fields[0] = 0xFE;
    fields[1] = 0xFF;
    fields[2] = 0xFF;
    std::memcpy(fields + 3, ecc_gen, 3);
    fields[6] = 0x00;
    fields[7] = 0x00;
}

void Gbbm2ControlBlocks::SetSpareAreaValues16(u8* spare, u32 spareBytes)
{
    std::memset(spare, 0xFF, spareBytes);
    // Byte 5 of each of the first two 16-byte chunks, so the spare area must hold at least 22
    // bytes.
    spare[5] = 0xFE;
    spare[21] = 0xFE;
}

void Gbbm2ControlBlocks::SetSpareAreaValuesLargeDW(u8*, u8* spare, u32)
{
    // Sets the first 8 spare bytes and no more. The code in bytes 8..10 is added per chunk by
    // SetChunkCode when a page is composed with codes.
    std::memcpy(spare, kLargeSpare, sizeof kLargeSpare);
}

void Gbbm2ControlBlocks::SetSpareAreaValuesLargeEcc(const u8* page, u8* spare, u32 spareBytes, u32 dataWidth)
{
    std::memset(spare, 0xFF, spareBytes);
    std::memcpy(spare, kLargeSpare, sizeof kLargeSpare);
    // Covers the first 512 bytes of the page only and fills spare bytes 8..10.
    GetECC(page, spare + 8, dataWidth);
}

void Gbbm2ControlBlocks::SetChunkCode(u8* chunk, const u8* sector)
{
    // Complemented here, whereas the small-page spare fields take the code as it is. Only bytes
    // 8..10 of the chunk change.
    EccGen3(sector, true);
    std::memcpy(chunk + 8, ecc_gen, 3);
}

void Gbbm2ControlBlocks::GetECC(const u8* data, u8* code, u32 dataWidth)
{
    // Both layouts are built on the first call and reused afterwards.
    static const codes::ParityLayout narrow = GetEccLayout(kGetEccPos8);
    static const codes::ParityLayout wide = GetEccLayout(kGetEccPos16);
    // The 9 matches the nine line parities, address bits 3..11, which together with the three
    // column bits address the 4096 bits of a 512-byte sector.
    const u32 v = codes::ParityCode(data, kSectorBytes, 9, dataWidth == 16 ? wide : narrow);
    codes::StoreLE(v, code, 3);
}

// Picks the spare format by the page size in words, not bytes. Must run before any byte exchange,
// as the small-page code is computed over the page as it stands. Answers 0, or 1 after raising a
// setup error.
int Gbbm2ControlBlocks::SetSpareArea(BadBlockMgr::KitAccess m, u8* page, u32 kind, bool smallPageValues)
{
    FlashProgAPI* api = m.Api();
    u8* spare = page + m.MainareaSzBytes();
    const u32 words = m.PageSize();
    if (words == kSmallPageWords) {
        // The small-page fields reach to spare byte 10.
        if (m.SpareSzBytes() < kChunkBytes) {
            ALG_RAISE(api, ALG_ERR_SETUP, "Not defined spare area.");
            return 1;
        }
        if (smallPageValues)
            SetSpareAreaValues(page, spare, m.SpareSzBytes(), kind, m_rba.m_usRBAStartNo, m.DevBlocks(),
                               m.PagesPerBlk());
        else
            std::memset(spare, 0xFF, m.SpareSzBytes());
        return 0;
    }
    if (words == 1024 || words == 2048) {
        // Eight bytes are enough for the fixed values written here. Composing a large page asks
        // for more, and the Compose functions check that themselves.
        if (m.SpareSzBytes() < 8) {
            ALG_RAISE(api, ALG_ERR_SETUP, "Not defined spare area.");
            return 1;
        }
        SetSpareAreaValuesLargeDW(page, spare, kind);
        return 0;
    }
    if (words == kUnsupportedPageWords) {
        ALG_RAISE(api, ALG_ERR_SETUP, "Under development.");
        return 1;
    }
    dbgprintf("m_page_size = %d\n", static_cast<int>(words));
    ALG_RAISE(api, ALG_ERR_SETUP, "Not defined spare area.");
    return 1;
}

// ---------------------------------------------------------------- generation

int Gbbm2ControlBlocks::Generate(BadBlockMgr::KitAccess m, bool spareOn16BitSmallPages)
{
    const bool wide = m.DataWidth() == 16;
    // 8-bit devices get the small-page values in any case, 16-bit ones only when the caller asks;
    // otherwise the spare area of a small page stays 0xFF.
    const bool smallPageValues = !wide || spareOn16BitSmallPages;
    const bool swap = wide && m.Api()->ParamValueGet(kJobByteOrder) == 0;
    const u32 rbaStart = m_rba.m_usRBAStartNo;
    const u32 unlockedStart = m_rba.m_UnlockedAreaStartBlk;
    int result = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        // Maps vary in length, so without this fill the entries of an earlier, longer list would
        // remain after the new ones.
        std::memset(m_ubmp_page[s], 0xFF, m_page_bytes);
        std::memset(m_lbmp_page[s], 0xFF, m_page_bytes);
        const u32 n = m.ListedCount(s);
        // Compares the whole list with the capacity of a single map, even though it is split over
        // two. This keeps the cut in BuildMapPage from ever applying here.
        if (n > kMapEntriesMax) {
            const std::string text =
                AlgFormat("Map table is too small for %d blocks on DUT%d \n", static_cast<int>(n), s + 1);
            // A rejected socket gets no new headers or map entries, while the others are still
            // built. The answer turns to 1 only if the rejection itself reports failure.
            if (m.RejectSocket(s, text.c_str()) != 0)
                result = 1;
            continue;
        }
        const BadBlockMgr::BadBlkTable* list = m.List(s);
        BuildHeaderPage(m_ulock_hdr_page[s], kUnlockedSignature, SecondUPCB(s));
        // The unlocked header names the second UPCB, but the locked header names the LPCB it is
        // stored in.
        BuildHeaderPage(m_lock_hdr_page[s], kLockedSignature, FirstLPCB(s));
        BuildMapPage(m_ubmp_page[s], list, n, unlockedStart, rbaStart, rbaStart);
        BuildMapPage(m_lbmp_page[s], list, n, 0, unlockedStart, rbaStart);
        const std::pair<u8*, u32> pages[] = {{m_ulock_hdr_page[s], PAGE_UNLOCKED_HEADER},
                                             {m_lock_hdr_page[s], PAGE_LOCKED_HEADER},
                                             {m_ubmp_page[s], PAGE_UNLOCKED_MAP},
                                             {m_lbmp_page[s], PAGE_LOCKED_MAP}};
        for (const auto& p : pages) {
            // The page and spare sizes tested in here are the same for every socket, so an error
            // ends the whole run instead of failing one socket.
            if (SetSpareArea(m, p.first, p.second, smallPageValues) != 0)
                return 1;
            // After the code was computed over the page as the device's words hold it.
            if (swap)
                m.Scheme().BBMgr_SwapEndian(p.first, m_page_bytes, nullptr, 16);
        }
    }
    return result;
}

// ---------------------------------------------------------------- translation and sizes

int Gbbm2ControlBlocks::Translate(BadBlockMgr::KitAccess m, u32 img, u32* dev)
{
    const u32 n = UbaBlocks();
    // Checked first because the last branch below would otherwise answer the LPCB for any block
    // from N + 2 on.
    if (img >= m.NumBlocksProgGet()) {
        ALG_RAISE(m.Api(), ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    if (img < n)
        return m_rba.TranslateUba(m, img, dev);
    const u32 d = img - n;
    for (int s = 0; s < kNumSockets; ++s)
        dev[s] = d == 0 ? FirstUPCB(s) : d == 1 ? SecondUPCB(s) : FirstLPCB(s);
    return 0;
}

u32 Gbbm2ControlBlocks::NumWordsProg(BadBlockMgr::KitAccess m, u32 blk) const
{
    // Control blocks are programmed with their spare area even when the job leaves it out, since
    // their spare values are part of the format.
    return m.ProgSpareArea() || blk >= UbaBlocks() ? m.PageSize() + m.SpareSz() : m.PageSize();
}

// ---------------------------------------------------------------- page requests

u32 Gbbm2ControlBlocks::NumWordsRead(BadBlockMgr::KitAccess m)
{
    return m.ProgSpareArea() ? m.PageSize() + m.SpareSz() : m.PageSize();
}

// Answers true when the request is finished, with the outcome in result, and false when it is a
// large control page that the caller must compose.
bool Gbbm2ControlBlocks::PageDataGetCommon(BadBlockMgr::KitAccess m, u32 blk, u32 page, BadBlockMgr::DATA_MODE_E& mode,
                                           u8** buf, ImagePageInfo& info, bool serves2048, int& result)
{
    FlashProgAPI* api = m.Api();
    // Preset to failure, so the error exits below only have to return true.
    result = 1;
    if (blk >= m.NumBlocksProgGet() || page >= m.PagesPerBlk()) {
        ALG_RAISE(api, ALG_ERR_ADDRESS, nullptr);
        return true;
    }
    const u32 n = UbaBlocks();
    if (blk < n) {
        result = m.BasePageDataGet(blk, page, mode, buf, info);
        return true;
    }
    const u32 words = m.PageSize();
    if (words == kSmallPageWords) {
        result = SmallPageDataGet(m, blk - n, page, mode, buf, info);
        return true;
    }
    if (words == kUnsupportedPageWords || (words == 2048 && !serves2048)) {
        ALG_RAISE(api, ALG_ERR_SETUP, "Under development.");
        return true;
    }
    if (words != 1024 && words != 2048) {
        dbgprintf("m_page_size = %d\n", static_cast<int>(words));
        ALG_RAISE(api, ALG_ERR_SETUP, "Not defined spare area.");
        return true;
    }
    result = 0;
    return false;
}

// Points every socket at the same buffer; the mode only tells the host whether to treat the
// request as one buffer or as one per socket.
void Gbbm2ControlBlocks::Blank(BadBlockMgr::DATA_MODE_E mode, BadBlockMgr::DATA_MODE_E& modeOut, u8** buf) const
{
    modeOut = mode;
    for (int s = 0; s < kNumSockets; ++s)
        buf[s] = m_blank_page.get();
}

// Small pages, per socket unless one buffer is said:
//   UPCB #1 pages 0, 1: the unlocked header; 2, 3: blank; 4 and up: the unlocked map
//   UPCB #2 every page blank
//   LPCB    pages 0, 1: the locked header; 2, 3: the image's own page (one buffer); 4 and up:
//           the locked map
int Gbbm2ControlBlocks::SmallPageDataGet(BadBlockMgr::KitAccess m, u32 d, u32 page, BadBlockMgr::DATA_MODE_E& mode,
                                         u8** buf, ImagePageInfo& info)
{
    const auto perSocket = [&mode, buf](const SocketPageBuffers& pages) {
        mode = BadBlockMgr::DATA_MODE_PER_DUT;
        for (int s = 0; s < kNumSockets; ++s)
            buf[s] = pages[s];
        return 0;
    };
    const bool header = page < 2;
    const bool gap = page == 2 || page == 3;
    switch (d) {
    case 0:
        if (header)
            return perSocket(m_ulock_hdr_page);
        if (gap) {
            Blank(BadBlockMgr::DATA_MODE_PER_DUT, mode, buf);
            return 0;
        }
        return perSocket(m_ubmp_page);
    case 1:
        Blank(BadBlockMgr::DATA_MODE_PER_DUT, mode, buf);
        return 0;
    case 2:
        if (header)
            return perSocket(m_lock_hdr_page);
        // The one case that reads the image, and so the one that uses info.
        if (gap)
            return m.BasePageDataGet(UbaBlocks() + 2, page, mode, buf, info);
        return perSocket(m_lbmp_page);
    default:
        ALG_RAISE(m.Api(), ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
}

// Lays sector 0 and spare chunk 0 of a control page over the first two sectors and chunks of src,
// or of an erased page when src is null. The result is the socket's work page, so it holds only
// until the next Compose call for that socket. Answers null after a setup error.
u8* Gbbm2ControlBlocks::ComposeOver(BadBlockMgr::KitAccess m, int s, const u8* src, const u8* header)
{
    const u32 main = m.MainareaSzBytes();
    // The callers write sectors and chunks 0..3, so this check also covers what ComposeMap and
    // ComposePair add after this call.
    if (main < kLargeMainBytes || m.SpareSzBytes() < kLargeSpareBytes) {
        ALG_RAISE(m.Api(), ALG_ERR_SETUP, "Not defined spare area.");
        return nullptr;
    }
    u8* work = m_pcb_work_page[s];
    if (src != nullptr)
        std::memcpy(work, src, m_page_bytes);
    else
        std::memset(work, 0xFF, m_page_bytes);
    for (u32 k = 0; k < 2; ++k) {
        std::memcpy(work + k * kSectorBytes, header, kSectorBytes);
        std::memcpy(work + main + k * kChunkBytes, header + main, kChunkBytes);
    }
    return work;
}

u8* Gbbm2ControlBlocks::ComposeMap(BadBlockMgr::KitAccess m, int s, const u8* map)
{
    u8* work = ComposeOver(m, s, nullptr, map);
    if (work == nullptr)
        return nullptr;
    const u32 main = m.MainareaSzBytes();
    // Sectors 2 and 3 get just the 4-byte head and stay 0xFF after it, while their chunks are full
    // copies of the map's.
    for (u32 k = 2; k < 4; ++k) {
        std::memcpy(work + k * kSectorBytes, map, sizeof kMapHead);
        std::memcpy(work + main + k * kChunkBytes, map + main, kChunkBytes);
    }
    return work;
}

u8* Gbbm2ControlBlocks::ComposePair(BadBlockMgr::KitAccess m, int s, const u8* first, const u8* second)
{
    u8* work = ComposeOver(m, s, nullptr, first);
    if (work == nullptr)
        return nullptr;
    const u32 main = m.MainareaSzBytes();
    // Sectors 0 and 1 already hold the first page, so the second one goes into 2 and 3, again
    // twice.
    for (u32 k = 2; k < 4; ++k) {
        std::memcpy(work + k * kSectorBytes, second, kSectorBytes);
        std::memcpy(work + main + k * kChunkBytes, second + main, kChunkBytes);
    }
    return work;
}

u8* Gbbm2ControlBlocks::ComposeSectors(BadBlockMgr::KitAccess m, int s, const u8* const (&sector)[4],
                                       const u8* const (&chunk)[4], bool codes)
{
    const u32 main = m.MainareaSzBytes();
    if (main < kLargeMainBytes || m.SpareSzBytes() < kLargeSpareBytes) {
        ALG_RAISE(m.Api(), ALG_ERR_SETUP, "Not defined spare area.");
        return nullptr;
    }
    u8* work = m_pcb_work_page[s];
    // Clears what the last composed page left, so that a null sector or chunk reads as erased.
    std::memset(work, 0xFF, m_page_bytes);
    for (u32 k = 0; k < 4; ++k) {
        u8* const sec = work + k * kSectorBytes;
        u8* const chk = work + main + k * kChunkBytes;
        if (sector[k] != nullptr)
            std::memcpy(sec, sector[k], kSectorBytes);
        if (chunk[k] == nullptr)
            continue;
        std::memcpy(chk, chunk[k], kChunkBytes);
        // Computed over the sector just copied, after the chunk, whose bytes 8..10 it replaces. A
        // chunk given without a sector keeps its own bytes there.
        if (codes && sector[k] != nullptr)
            SetChunkCode(chk, sec);
    }
    return work;
}

u8* Gbbm2ControlBlocks::ComposeDoubled(int s, const u8* page)
{
    u8* work = m_pcb_work_page[s];
    // The whole page is copied first, which brings the spare area along; then bytes 0..511 are
    // repeated at 512..1023. The sizes are not checked here, so the main area must be at least
    // 1024 bytes, as on 512-word pages of 16-bit devices.
    std::memcpy(work, page, m_page_bytes);
    std::memcpy(work + kSectorBytes, work, kSectorBytes);
    return work;
}
