/*
 * Manages bad blocks through a map of the reserved area at the top of the device. Block
 * translation, sizes and page data are delegated to m_bmp. Once the base class has handled the bad
 * block notification, a map is built for each socket from its bad block list and handed to m_bmp
 * for writing. The map and the list must agree: each replacement is recorded in both.
 */
#include "bbm/format/BBMgrDatalight_v3.h"

#include <cstring>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/KitAccess.h"
#include "bbm/codes/LineColumnParity.h"
#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgrDatalight_v3, "Datalight FlashFX Pro 3.0", 0x4C, "BBMgr_Datalight_v3")

namespace {


// The code's layout: complemented column parities in bits 0-5, then the complemented line
// pairs k = 0..12 (index bits beyond the data give the constant pairs of an empty group).
const codes::ParityLayout& DclLayout()
{
    using codes::Column;
    using codes::Line;
    using codes::Not;
    // Entry j is source j complemented, so the code is the bitwise inverse of the parity set and
    // an all-zero block gives 0xFFFFFFFF.
    static const codes::ParityLayout layout{
        Not(Column(0, 0)), Not(Column(0, 1)), Not(Column(1, 0)), Not(Column(1, 1)), Not(Column(2, 0)),
        Not(Column(2, 1)), Not(Line(0, 0)),   Not(Line(0, 1)),   Not(Line(1, 0)),   Not(Line(1, 1)),
        Not(Line(2, 0)),   Not(Line(2, 1)),   Not(Line(3, 0)),   Not(Line(3, 1)),   Not(Line(4, 0)),
        Not(Line(4, 1)),   Not(Line(5, 0)),   Not(Line(5, 1)),   Not(Line(6, 0)),   Not(Line(6, 1)),
        Not(Line(7, 0)),   Not(Line(7, 1)),   Not(Line(8, 0)),   Not(Line(8, 1)),   Not(Line(9, 0)),
        Not(Line(9, 1)),   Not(Line(10, 0)),  Not(Line(10, 1)),  Not(Line(11, 0)),  Not(Line(11, 1)),
        Not(Line(12, 0)),  Not(Line(12, 1))};
    return layout;
}

}  // namespace

BBMgrDatalight_v3::BBMgrDatalight_v3(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset)
    : BadBlockMgr(p, bbmarkOffset), m_last_blk(p.dev_blocks - 1)
{
}

u32 BBMgrDatalight_v3::DclEccGenerate(const u8* data, u32 length)
{
    // The full 13 index bits are used whatever the length, so the code keeps one 32-bit format.
    // Byte indexes count modulo 8192.
    return codes::ParityCode(data, length, codes::LineColumnParity::kMaxLineBits, DclLayout());
}

void BBMgrDatalight_v3::InsertParityBit(u32& value, int mode, int bit)
{
    DatalightBmpPage::InsertParityBit(m_flash_api, value, mode, bit);
}

void BBMgrDatalight_v3::InsertParityBit(u16& value, int mode, int bit)
{
    DatalightBmpPage::InsertParityBit(m_flash_api, value, mode, bit);
}

int BBMgrDatalight_v3::Initialize()
{
    if (m_bmp.InitializeDevice(*this, m_special_bbmark) != 0)
        return 1;
    for (u32& cnt : m_bad_blk_cnt)
        cnt = 0;
    return 0;
}

int BBMgrDatalight_v3::BlockNumTranslate(u32 blk, u32* dev)
{
    return m_bmp.Translate(*this, blk, dev);
}

u32 BBMgrDatalight_v3::NumBlocksProgGet()
{
    return m_bmp.ProgBlocks();
}

u32 BBMgrDatalight_v3::NumBlocksReadGet()
{
    return m_bmp.ReadBlocks();
}

u32 BBMgrDatalight_v3::NumWordsProgPerPageGet(u32 blk, u32)
{
    // The page number is not passed on, so the count does not depend on the page asked for.
    return m_bmp.ProgWords(*this, blk);
}

u32 BBMgrDatalight_v3::NumWordsReadPerPageGet(u32, u32)
{
    return m_bmp.ReadWords(*this);
}

int BBMgrDatalight_v3::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    return m_bmp.PageData(*this, blk, page, mode, buf, info);
}

int BBMgrDatalight_v3::BadBlocksReadNotify()
{
    // The base class goes first, and a nonzero result from it is returned unchanged without
    // building maps.
    const int result = BadBlockMgr::BadBlocksReadNotify();
    if (result != 0)
        return result;
    return BMPBufferGenerate();
}

void BBMgrDatalight_v3::NewImageDataNotify() {}

int BBMgrDatalight_v3::HasSpecialBBmark()
{
    return m_dev_word_size == 2 ? 1 : 0;
}

BBMarkDescriptor* BBMgrDatalight_v3::GetSpecialBBmark()
{
    // The object keeps ownership and frees the descriptor in its destructor, so a caller must
    // neither free it nor use it after that.
    return m_special_bbmark;
}

int BBMgrDatalight_v3::BMPBufferGenerate()
{
    const u32 entries = MapEntries();
    // One buffer of 4-byte entries serves all sockets in turn, which is why it is refilled at the
    // start of each pass.
    DatalightScratch scratch{m_flash_api, m_flash_api->MemAlloc(entries * 4)};
    if (scratch.p == nullptr) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Malloc is not successful.");
        return 1;
    }
    u32* map = static_cast<u32*>(scratch.p);

    int result = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        std::memset(map, 0xFF, entries * 4);
        std::string text = m_bmp.SocketStart(*this, s);
        if (text.empty()) {
            // Zero is the failure value. Otherwise the result is the higher block of the copy
            // pair, and m_bmp_blk keeps the lower one, which is one less.
            const int higher = BlockMapGenerate(s, map, true);
            if (higher == 0)
                text = DatalightBmpLayout::NoPairText(s);
            else
                m_bmp.m_bmp_blk[s] = static_cast<u32>(higher) - 1;
        }
        // A socket the reserved area cannot serve gets no map: programming it would put a copy
        // or a replacement on a block already in use.
        if (!text.empty()) {
            // A rejected socket does not stop the others; a nonzero answer here only makes the
            // final result 1.
            if (RejectSocket(s, text.c_str()) != 0)
                result = 1;
            continue;
        }
        // A failed write, unlike a rejection, ends the whole run, so later sockets are not
        // processed.
        if (!m_bmp.PagesWrite(*this, s, m_bmp.DeviceHeader(*this), map))
            return 1;
    }
    return result;
}

// Fills map, whose index counts down from the top block, and sets repl_blk in the socket's list.
// With 1024 blocks and R = 20, index 0 is block 1023 and index 19 is block 1004. Returns the
// higher block of the copy pair, or 0 if there is no pair or too few free blocks. MapEntries()
// must be at least R.
int BBMgrDatalight_v3::BlockMapGenerate(int socket, u32* map, bool fromTop)
{
    const u32 last = m_dev_blocks - 1;
    const u32 R = m_blk_bad_max;
    const u32 rbaStart = m_dev_blocks - R;
    std::memset(map, 0xFF, MapEntries() * 4);

    BadBlkTable* list = m_bad_blk_table[socket];
    const u32 n = ListedCount(socket);
    // Walks from the end of the list and stops at the first block below the reserved area, so the
    // list must be in ascending order.
    for (u32 i = n; i-- > 0;) {
        const u32 b = list[i].blk_num;
        if (b < rbaStart)
            break;
        map[last - b] = DatalightBmpPage::kBadReserved;
        m_flash_api->EvtLogWrite(
            AlgFormat("RBA area bad blocks - Skt:%X Index:%X", static_cast<unsigned>(socket), last - b).c_str());
    }

    // The two copies: the highest two adjacent free blocks.
    u32 higher = 0;
    // The bound i + 3 <= R keeps the lowest reserved block out of the pair and, for R below 3,
    // skips the loop without unsigned wraparound. If block 1023 is bad and 1022 and 1021 are free,
    // i = 1 and higher becomes 1022.
    for (u32 i = 0; i + 3 <= R; ++i) {
        if (map[i] == DatalightBmpPage::kFree && map[i + 1] == DatalightBmpPage::kFree) {
            map[i] = map[i + 1] = DatalightBmpPage::kMapCopy;
            higher = last - i;
            break;
        }
    }
    if (higher == 0)
        return 0;

    // Starting at the top also uses free blocks above the pair. If only 1022 is bad, the pair is
    // 1021 and 1020, and block 1023 becomes the first replacement instead of 1019. The cursor is
    // signed because it may step below block 0.
    i64 cursor = fromTop ? static_cast<i64>(last) : static_cast<i64>(higher) - 2;
    for (u32 i = 0; i < n; ++i) {
        const u32 b = list[i].blk_num;
        // A bad block inside the reserved area is already marked in the map and needs no
        // replacement.
        if (b >= rbaStart)
            continue;
        // The range test must come first, since it keeps the map index within the reserved area.
        while (cursor >= static_cast<i64>(rbaStart) && map[last - cursor] != DatalightBmpPage::kFree)
            --cursor;
        if (cursor < static_cast<i64>(rbaStart)) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "BlockMapGenerate found too many blocks!\n");
            return 0;
        }
        // The list leads from bad block to replacement and the map leads back: bad block 5
        // replaced by 1023 gives repl_blk 1023 and map[0] = kReplaces + 5.
        list[i].repl_blk = static_cast<u32>(cursor);
        map[last - cursor] = DatalightBmpPage::kReplaces + b;
        --cursor;
    }
    return static_cast<int>(higher);
}

BBMgrDatalight_v3::~BBMgrDatalight_v3()
{
    dbgprintf("BBMgrDatalight_v3: dtor\n");
    m_bmp.Free();
    if (m_special_bbmark != nullptr)
        m_flash_api->MemFree(m_special_bbmark);
    m_special_bbmark = nullptr;
}
