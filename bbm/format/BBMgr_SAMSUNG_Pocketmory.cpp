#include "bbm/format/BBMgr_SAMSUNG_Pocketmory.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/codes/BinaryBch.h"
#include "bbm/replace/ReservedArea.h"
#include "include/AlgError.h"
#include "include/HostData.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_SAMSUNG_Pocketmory, "Samsung PocketMory Filesystem", 0x6F, "BBMgr_SAM_PocketMory")

namespace {

constexpr u32 kFree = 0xFFFFFFFFu;
constexpr u16 kBadSlot = 0xFFFF;
constexpr u32 kSector = 512;
constexpr u32 kCodeBytes = 7;
constexpr u32 kBitmapBytes = 256;
constexpr u32 kStatusBytes = 4;
// Pages whose spare area the scheme fills, and the spare bytes that takes.
constexpr u32 kSpareBytes2k = 64;
constexpr u32 kSpareBytes4k = 104;

// The 4-error-correcting binary BCH code over GF(2^13) times (x + 1): 53 parity bits, bytes most
// significant bit first, stored left-aligned in 7 bytes.
const codes::BinaryBch& Bch()
{
    static const codes::BinaryBch code({13, 0x201B, 4, true});
    return code;
}

void Put16(u8* at, u32 v)
{
    at[0] = static_cast<u8>(v & 0xFF);
    at[1] = static_cast<u8>(v >> 8 & 0xFF);
}

void Put32(u8* at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<u8>(v >> (8 * i) & 0xFF);
}

u32 Get16(const u8* at) { return static_cast<u32>(at[0] | at[1] << 8); }

const char* const kKeyKinds[4] = {"Start", "End", "Length", "Option"};

}  // namespace

BBMgr_SAMSUNG_Pocketmory::BBMgr_SAMSUNG_Pocketmory(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset)
    : BadBlockMgr(p, bbmarkOffset)
{
    dbgprintf("BBMgr_SAMSUNG_Pocketmory: ctor\n");
}

void BBMgr_SAMSUNG_Pocketmory::enc_reg(int len, const u8* data, u8* code7)
{
    Bch().Encode(data, static_cast<size_t>(len), codes::BchInput{}, codes::BchOutput{false, kCodeBytes, false, false},
                 code7);
}

int BBMgr_SAMSUNG_Pocketmory::CheckInitialBad(u32 block, u32 socket) const
{
    return ReservedArea::IsListed(*const_cast<BBMgr_SAMSUNG_Pocketmory*>(this), static_cast<int>(socket), block) ? 0
                                                                                                              : 1;
}

int BBMgr_SAMSUNG_Pocketmory::Initialize()
{
    dbgprintf("BBMgr_SAMSUNG_Pocketmory: Initialize\n");
    if (BadBlockMgr::Initialize() != 0)
        return 1;

    u32* const fields[4] = {m_dwPartStart, m_dwPartEnd, m_dwPartLength, m_dwPartOption};
    for (u32 n = 1; n <= kPartitions; ++n) {
        for (int k = 0; k < 4; ++k) {
            const std::string key = "PocketMory " + std::to_string(n) + " " + kKeyKinds[k];
            if (!SFValueGetPrivate(key.c_str(), &fields[k][n - 1], ALG_HERE))
                return 1;
        }
        if (End(n) > m_dev_blocks && End(n) != 0xFFFFFFFFu) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Partition End Address exceeds device size.");
            return 1;
        }
    }

    const u32 option = m_dwPartOption[0];
    const u32 banks = ((option & 0x0F000000u) != 0 ? 2u : 1u) * ((option & 0xF0000000u) != 0 ? 2u : 1u);
    // Banks past the first are laid out unevenly (their partitions would land on bank 0).
    if (banks > 1) {
        const std::string text = AlgFormat(
            "PocketMory 1 Option 0x%08X selects %u banks; only one bank is supported", option, banks);
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
        return 1;
    }
    m_dwTotBankNum = banks;
    m_dwStep = (option & 0x000F0000u) != 0 ? 2 : 1;
    dbgprintf("m_dwTotBankNum = %d\n", static_cast<int>(m_dwTotBankNum));
    m_dwStart[0] = 0;
    m_dwBankStart[0] = 0;

    // The partitions follow each other inside the device: every pad counts up, partition 7 ends
    // inside the bank, partition 5 has room in the record's four status bytes and partition 6 in
    // its list.
    for (u32 n = 1; n < kPartitions; ++n) {
        if (static_cast<u64>(Start(n)) + Length(n) > Start(n + 1)) {
            const std::string text = AlgFormat("PocketMory %u Start and Length reach beyond PocketMory %u Start", n, n + 1);
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
            return 1;
        }
    }
    if (End(7) >= m_dev_blocks || static_cast<u64>(Start(7)) + Length(7) > static_cast<u64>(End(7)) + 1) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "PocketMory 7 End must lie inside the device, behind its Start and Length");
        return 1;
    }
    if (Start(6) - Start(5) > 2 * kStatusBytes) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "PocketMory 5 has more than 8 blocks: the context holds 4 status bytes");
        return 1;
    }
    if (Start(7) - Start(6) > kListEntries) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "PocketMory 6 has more than 800 blocks: the context lists 800");
        return 1;
    }
    // The record's bitmap covers 16384 blocks; the record fills the main area from byte 0; the
    // spare fields take 64 bytes on 2048-byte pages and 104 on 4096-byte ones.
    const u32 main = m_page_size * m_dev_word_size;
    const u32 spare = m_spare_sz * m_dev_word_size;
    if (m_dev_blocks > kBitmapBytes * 64 || main < kContextBytes || (main == 2048 && spare < kSpareBytes2k) ||
        (main == 4096 && spare < kSpareBytes4k)) {
        const std::string text =
            AlgFormat("Samsung PocketMory Filesystem cannot lay out %u blocks of %u + %u byte pages", m_dev_blocks, main, spare);
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
        return 1;
    }

    for (u32 i = kPartitions; i-- > 0;) {
        for (u32 b = 0; b < m_dwTotBankNum; ++b) {
            u32 pad;
            if (i == 0)
                pad = m_dwPartStart[0];
            else if (i < 6)
                pad = m_dwPartStart[i] - (m_dwPartStart[i - 1] + m_dwPartLength[i - 1]);
            else
                pad = End(7) - (Start(7) + Length(7)) + 1;
            m_dwPad[i] = pad;
            dbgprintf("dwBankCnt = %d, dwStart = %d, m_dwPad[%d] = %d\n", static_cast<int>(b),
                      static_cast<int>(m_dwStart[b]), static_cast<int>(i), static_cast<int>(pad));
            if (i < 6) {
                for (u32 j = 1; j <= pad; ++j)
                    m_flash_api->SetBlockFlag(kBlockFlagProgram, m_dwStart[b] + m_dwPartStart[i] - j, 0);
            } else {
                for (u32 blk = Start(7) + Length(7); blk <= End(7); ++blk)
                    m_flash_api->SetBlockFlag(kBlockFlagProgram, m_dwStart[b] + blk, 0);
            }
            m_flash_api->SetBlockFlag(kBlockFlagProgram, m_dwStart[b] + Start(5), 1);
        }
        m_flash_api->SetBlockFlag(kBlockFlagProgram, 0, 1);
    }
    m_flash_api->BlockFlagsCommit();

    for (int s = 0; s < kNumSockets; ++s) {
        if (m_pBlockMap[s] == nullptr) {
            m_pBlockMap[s] = static_cast<u32*>(HostMemGet(m_dev_blocks * 4, ALG_HERE));
            if (m_pBlockMap[s] == nullptr)
                return 1;
            std::memset(m_pBlockMap[s], 0xFF, static_cast<size_t>(m_dev_blocks) * 4);
        }
        if (m_pPageBuf[s] == nullptr) {
            m_pPageBuf[s] = static_cast<u8*>(HostMemGet(m_page_sz_bytes, ALG_HERE));
            if (m_pPageBuf[s] == nullptr)
                return 1;
        }
        std::memset(m_pPageBuf[s], 0xFF, m_page_sz_bytes);
        for (u32 b = 0; b < m_dwTotBankNum; ++b) {
            if (m_pVflCxt[s][b] == nullptr) {
                m_pVflCxt[s][b] = static_cast<u8*>(HostMemGet(kContextBytes, ALG_HERE));
                if (m_pVflCxt[s][b] == nullptr)
                    return 1;
                std::memset(m_pVflCxt[s][b], 0xFF, kContextBytes);
            }
        }
    }
    if (m_pBlankPage.get() == nullptr && m_pBlankPage.Allocate(m_flash_api, m_page_sz_bytes, ALG_HERE) == nullptr)
        return 1;
    std::memset(m_pBlankPage.get(), 0xFF, m_page_sz_bytes);
    if (m_pUse.get() == nullptr && m_pUse.Allocate(m_flash_api, static_cast<u64>(m_dev_blocks) * 4, ALG_HERE) == nullptr)
        return 1;

    // The context page and the status page take the place of image pages: the image must reach
    // the context block, and data of its own in either page would be lost.
    LayoutImageBlocksSet(Start(5), Start(5));
    const u32 own[2][2] = {{Start(5), 0}, {0, kStatusPage}};
    u8* const page = m_pPageBuf[0];
    for (const auto& at : own) {
        if (at[1] >= m_pages_per_blk || at[0] >= m_img_blocks)
            continue;
        const u64 offset = (static_cast<u64>(at[0]) * m_pages_per_blk + at[1]) * m_page_sz_bytes;
        const u32 got = offset <= 0xFFFFFFFFull ? ImageBufCopy(m_flash_api, static_cast<u32>(offset), page, m_page_sz_bytes) : 0;
        if (std::any_of(page, page + got, [](u8 v) { return v != 0xFF; })) {
            const std::string text = AlgFormat(
                "Image block %u page %u holds data, but the page carries the PocketMory %s", at[0], at[1],
                at[1] == 0 ? "context record" : "context status");
            ALG_RAISE(m_flash_api, ALG_ERR_IMAGE_SIZE, text.c_str());
            return 1;
        }
    }
    std::memset(page, 0xFF, m_page_sz_bytes);
    return 0;
}

int BBMgr_SAMSUNG_Pocketmory::BlockNumTranslate(u32 blk, u32* dev)
{
    for (int s = 0; s < kNumSockets; ++s)
        dev[s] = blk < m_dev_blocks && m_pBlockMap[s] != nullptr ? m_pBlockMap[s][blk] : blk;
    return 0;
}

u32 BBMgr_SAMSUNG_Pocketmory::NumBlocksProgGet()
{
    return m_img_blocks;
}

u32 BBMgr_SAMSUNG_Pocketmory::NumBlocksReadGet()
{
    return m_img_blocks;
}

// ---------------------------------------------------------------- context and map

void BBMgr_SAMSUNG_Pocketmory::ListReplaced(u8* cxt, int s, u32 from, u32 to, u32& slot, u32& count) const
{
    for (u32 n = from; n < to && n < m_dev_blocks; ++n) {
        if (!Bad(s, n + m_dwBankStart[0]))
            continue;
        ++count;
        // A slot whose reserved block is bad replaces nothing.
        while (slot < kListEntries && Get16(cxt + kCxtList + 2 * slot) == kBadSlot)
            ++slot;
        if (slot < kListEntries)
            Put16(cxt + kCxtList + 2 * slot++, n);
        cxt[kCxtBitmap + (n >> 6)] = static_cast<u8>(cxt[kCxtBitmap + (n >> 6)] & ~(1u << (7 - ((n >> 3) & 7))));
    }
}

void BBMgr_SAMSUNG_Pocketmory::MakeVFLCxtLs(int s)
{
    u8* const cxt = Context(s);
    const u32 bank = 0;
    Put32(cxt, bank);
    for (u32 k = 0; k < 65; ++k)
        Put16(cxt + 4 + 2 * k, k < 10 ? Start(7) / m_dwStep + k : 0xFFFF);
    Put16(cxt + 134, 0);
    Put32(cxt + 136, 0xFFFFFFFFu);
    Put32(cxt + kCxtPointer, 3);
    Put16(cxt + 146, 0);
    Put16(cxt + 148, 0);
    std::memset(cxt + kCxtList, 0, 2 * kListEntries);
    std::memset(cxt + kCxtBitmap, 0xFF, kBitmapBytes);
    std::memset(cxt + kCxtStatus, 0xFF, kStatusBytes);

    u32 count = 0;
    for (u32 n = Start(6); n < Start(7) && n < m_dev_blocks; ++n) {
        const bool bad = Bad(s, n + m_dwBankStart[bank]);
        Put16(cxt + kCxtList + 2 * (n - Start(6)), bad ? kBadSlot : 0);
        count += bad ? 1 : 0;
    }
    u32 slot = 0;
    ListReplaced(cxt, s, Start(4), Start(5), slot, count);
    for (u32 n = Start(5); n < Start(6) && n < m_dev_blocks; n += m_dwStep) {
        const bool bad = Bad(s, n + m_dwBankStart[bank]);
        cxt[kCxtStatus + ((n - Start(5)) >> 1)] = bad ? 1 : 0;
        count += bad ? 1 : 0;
    }
    ListReplaced(cxt, s, Start(7), m_dev_blocks, slot, count);
    Put16(cxt + kCxtBadCount, count);
    Put16(cxt + kCxtHalfCount, m_dwStep == 2 ? (count + 1) / 2 : count);
}

void BBMgr_SAMSUNG_Pocketmory::MapSet(int s, u32 img, u32 dev)
{
    if (img < m_dev_blocks)
        m_pBlockMap[s][img] = dev;
}

bool BBMgr_SAMSUNG_Pocketmory::MapUnits(int s, u32 start, u32 length)
{
    const u8* const cxt = Context(s);
    const u32 reserve = Start(7) - Start(6);
    bool placed = true;
    for (u64 n = start; n <= static_cast<u64>(start) + length; n += 2) {
        for (u64 d = n; d <= n + 1 && d < m_dev_blocks; ++d) {
            const u32 blk = static_cast<u32>(d) + m_dwBankStart[0];
            MapSet(s, m_dwStart[0] + static_cast<u32>(d), blk);
            if (!Bad(s, blk))
                continue;
            // The replacement is the reserved block of the slot that lists this block.
            u32 k = 0;
            while (k < kListEntries && Get16(cxt + kCxtList + 2 * k) != d)
                ++k;
            const bool data = d < static_cast<u64>(start) + length;
            if (k < kListEntries && k < reserve)
                MapSet(s, m_dwStart[0] + static_cast<u32>(d), m_dwBankStart[0] + Start(6) + k);
            else if (data)
                placed = false;
        }
    }
    return placed;
}

int BBMgr_SAMSUNG_Pocketmory::MapBlocks(const bool* failed)
{
    int result = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        bool reported = failed[s];
        const int dut = static_cast<int>(SocketNumChange(static_cast<u32>(s) + 1));
        const auto reject = [&](const char* format) {
            if (reported)
                return;
            reported = true;
            if (RejectSocket(s, AlgFormat(format, dut).c_str()) != 0)
                result = 1;
        };
        MakeVFLCxtLs(s);
        u32* const map = m_pBlockMap[s];
        for (u32 k = 0; k < m_dev_blocks / m_dwTotBankNum; ++k)
            map[m_dwStart[0] + k] = m_dwBankStart[0] + k;

        u32 toc = 0, vfs = 0;
        const u32 listed = ListedCount(s);
        for (u32 i = 0; i < listed; ++i) {
            const u32 b = m_bad_blk_table[s][i].blk_num;
            toc += b >= Start(2) && b <= End(2) ? 1 : 0;
            vfs += (b >= Start(4) && b <= End(4)) || (b >= Start(7) && b <= End(7)) ? 1 : 0;
        }
        if (End(2) - Start(2) - Length(2) + 1 < toc)
            reject("Not enough blocks in TOC on DUT%d \n");
        if (End(6) - Start(6) < vfs)
            reject("Not enough blocks in VFS reserved area on DUT%d \n");

        u32 r = Start(2);
        if (End(2) > Start(2)) {
            r = End(2);
            for (u32 n = Start(2); n < End(2) && n < m_dev_blocks; ++n) {
                if (!Bad(s, n + m_dwBankStart[0])) {
                    r = n;
                    break;
                }
            }
        }
        MapSet(s, m_dwStart[0] + Start(2), m_dwBankStart[0] + r);

        u32 o = Start(3);
        for (u64 n = Start(3); n <= static_cast<u64>(Start(3)) + Length(3) && n + 1 < m_dev_blocks; n += 2) {
            if (!Bad(s, static_cast<u32>(n)) && !Bad(s, static_cast<u32>(n + 1))) {
                MapSet(s, o, static_cast<u32>(n));
                MapSet(s, o + 1, static_cast<u32>(n + 1));
                o += 2;
            }
        }
        // Data blocks of partition 3 left without a good pair would stay on bad or used blocks.
        if (o < Start(3) + Length(3))
            reject("Not enough block pairs in partition 3 on DUT%d \n");

        if (!MapUnits(s, Start(4), Length(4)))
            reject("Not enough blocks in VFS reserved area on DUT%d \n");

        u8* const cxt = Context(s);
        for (u32 a = 0; a < kStatusBytes; ++a) {
            if (cxt[kCxtStatus + a] == 0) {
                Put32(cxt + kCxtPointer, (a + 3) % 4);
                MapSet(s, Start(5), Start(5) + a);
                break;
            }
        }
        // The context record needs a good block.
        if (Bad(s, map[Start(5)]))
            reject("No good VFL context block on DUT%d \n");

        if (!MapUnits(s, Start(7), Length(7)))
            reject("Not enough blocks in VFS reserved area on DUT%d \n");

        // An image block left on a bad block (partition 1, the context blocks behind the record's,
        // the reserve) has no device block when it is erased: nothing is programmed there, and the
        // blank check passes it over as erase and verify do. One holding data would be lost.
        const u32 img = reported ? m_img_blocks : BadPlacements(s);
        if (img < m_img_blocks) {
            reported = true;
            const std::string text =
                AlgFormat("Image block %u with data lands on bad block %u on DUT%d \n", img, map[img], dut);
            if (RejectSocket(s, text.c_str()) != 0)
                result = 1;
        }

        // A placement on a block that another programmed image block holds data for (the
        // reserve's own image blocks, the context blocks) would program the block twice.
        const u32 dev = reported ? m_dev_blocks : Collision(s);
        if (dev < m_dev_blocks) {
            reported = true;
            const std::string text = AlgFormat("Two image blocks with data land on block %u on DUT%d \n", dev, dut);
            if (RejectSocket(s, text.c_str()) != 0)
                result = 1;
        }
    }
    return result;
}

bool BBMgr_SAMSUNG_Pocketmory::HoldsData(u32 img)
{
    u8* const page = m_pPageBuf[0];
    bool data = false;
    for (u32 p = 0; p < m_pages_per_blk && !data; ++p) {
        const u64 offset = (static_cast<u64>(img) * m_pages_per_blk + p) * m_page_sz_bytes;
        if (offset > 0xFFFFFFFFull)
            break;
        const u32 got = ImageBufCopy(m_flash_api, static_cast<u32>(offset), page, m_page_sz_bytes);
        data = std::any_of(page, page + got, [](u8 v) { return v != 0xFF; });
    }
    std::memset(page, 0xFF, m_page_sz_bytes);
    return data;
}

u32 BBMgr_SAMSUNG_Pocketmory::BadPlacements(int s)
{
    u32* const bad = reinterpret_cast<u32*>(m_pUse.get());
    std::memset(bad, 0, static_cast<size_t>(m_dev_blocks) * 4);
    const u32 listed = ListedCount(s);
    for (u32 i = 0; i < listed; ++i)
        if (m_bad_blk_table[s][i].blk_num < m_dev_blocks)
            bad[m_bad_blk_table[s][i].blk_num] = 1;
    u32* const map = m_pBlockMap[s];
    const u32 blocks = m_img_blocks < m_dev_blocks ? m_img_blocks : m_dev_blocks;
    for (u32 img = 0; img < blocks; ++img) {
        if (map[img] >= m_dev_blocks || bad[map[img]] == 0 ||
            m_flash_api->GetBlockFlag(kBlockFlagProgram, img) == 0)
            continue;
        if (HoldsData(img))
            return img;
        map[img] = kFree;
    }
    return m_img_blocks;
}

u32 BBMgr_SAMSUNG_Pocketmory::Collision(int s)
{
    u32* const use = reinterpret_cast<u32*>(m_pUse.get());
    std::memset(use, 0xFF, static_cast<size_t>(m_dev_blocks) * 4);
    const u32 blocks = m_img_blocks < m_dev_blocks ? m_img_blocks : m_dev_blocks;
    for (u32 img = 0; img < blocks; ++img) {
        const u32 dev = m_pBlockMap[s][img];
        if (dev >= m_dev_blocks || m_flash_api->GetBlockFlag(kBlockFlagProgram, img) == 0)
            continue;
        if (use[dev] == kFree) {
            use[dev] = img;
            continue;
        }
        if (HoldsData(use[dev]) && HoldsData(img))
            return dev;
    }
    return m_dev_blocks;
}

int BBMgr_SAMSUNG_Pocketmory::BadBlocksReadNotify()
{
    const int base = BadBlockMgr::BadBlocksReadNotify();
    if (base != 0)
        return base;
    int result = 0;
    bool failed[kNumSockets] = {false, false, false, false};
    for (int s = 0; s < kNumSockets; ++s) {
        for (u32 b = 0; b < m_dwTotBankNum; ++b) {
            if (!Bad(s, m_dwBankStart[b]))
                continue;
            const std::string text =
                AlgFormat("System block is bad, %d bad block in socket %d \n", static_cast<int>(m_dwBankStart[b]),
                          static_cast<int>(SocketNumChange(static_cast<u32>(s) + 1)));
            failed[s] = true;
            if (RejectSocket(s, text.c_str()) != 0)
                result = 1;
        }
    }
    if (result != 0)
        return result;
    return MapBlocks(failed);
}

// ---------------------------------------------------------------- pages

void BBMgr_SAMSUNG_Pocketmory::MakeSpareData(const u8* main, u8* spare, u8 flag) const
{
    const u32 m = m_page_size * m_dev_word_size;
    spare[0] = 0xFF;
    spare[1] = 0x00;
    spare[2] = 0xFF;
    spare[3] = 0xFF;
    if (m != 2048 && m != 4096)
        return;
    const u32 sectors = m / kSector;
    const u32 head = m == 2048 ? 12 : 20;  // work-area bytes in front of the sector codes
    u8 w[kSector];
    std::memset(w, 0xFF, sizeof w);
    w[4] = flag == 0 ? 0xFF : 0x00;
    std::memcpy(spare + 4, w, head);
    u8* codes = spare + 4 + head;
    for (u32 k = 0; k < sectors; ++k) {
        enc_reg(kSector, main + kSector * k, codes + 8 * k);
        codes[8 * k + 7] = 0x00;
    }
    const u32 fields = head + 8 * sectors;  // spare bytes 4 .. 4 + fields - 1
    std::memcpy(w, spare + 4, fields);
    u8* const own = spare + 4 + fields;
    enc_reg(kSector, w, own);
    own[7] = 0x00;
    std::memcpy(own + 8, own, 8);
}

int BBMgr_SAMSUNG_Pocketmory::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    mode = DATA_MODE_GANG;
    const int r = BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    if (r != 0)
        return r;
    const u32 main = m_page_size * m_dev_word_size;
    if (blk == m_dwStart[0] && page == kStatusPage) {
        mode = DATA_MODE_PER_DUT;
        for (int s = 0; s < kNumSockets; ++s) {
            u8* const p = m_pPageBuf[s];
            std::memset(p, 0xFF, m_page_sz_bytes);
            std::memcpy(p, Context(s) + kCxtStatus, kStatusBytes);
            MakeSpareData(p, p + main, 0);
            buf[s] = p;
        }
        return 0;
    }
    if (blk == m_dwStart[0] + Start(5) && page == 0) {
        mode = DATA_MODE_PER_DUT;
        for (int s = 0; s < kNumSockets; ++s) {
            u8* const p = m_pPageBuf[s];
            std::memset(p, 0xFF, m_page_sz_bytes);
            std::memset(p, 0x00, main);
            std::memcpy(p, Context(s), kContextBytes);
            MakeSpareData(p, p + main, 1);
            buf[s] = p;
        }
        return 0;
    }
    if (std::memcmp(buf[0], m_pBlankPage.get(), m_page_sz_bytes) == 0)
        buf[0] = nullptr;
    return 0;
}

BBMgr_SAMSUNG_Pocketmory::~BBMgr_SAMSUNG_Pocketmory()
{
    dbgprintf("BBMgr_SAMSUNG_Pocketmory: dtor\n");
    for (int s = 0; s < kNumSockets; ++s) {
        if (m_pBlockMap[s] != nullptr)
            m_flash_api->MemFree(m_pBlockMap[s]);
        m_pBlockMap[s] = nullptr;
        for (u8*& cxt : m_pVflCxt[s]) {
            if (cxt != nullptr)
                m_flash_api->MemFree(cxt);
            cxt = nullptr;
        }
    }
    for (u8*& p : m_pPageBuf) {
        if (p != nullptr)
            m_flash_api->MemFree(p);
        p = nullptr;
    }
    m_pBlankPage.Release();
    m_pUse.Release();
}
