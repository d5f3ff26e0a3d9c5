#include "bbm/format/BBMgr_SamMS.h"

#include <cstring>
#include <string>

#include "bbm/BBSchemeFile.h"
#include "bbm/codes/BBEcc.h"
#include "bbm/replace/ReservedArea.h"
#include "include/AlgError.h"
#include "include/HostData.h"
#include "platform/dbg.h"

BadBlockMgr* BBMgr_SamMS::Construct(BB_SCHEME_PARAMS* params)
{
    return ConstructInPool<BBMgr_SamMS>(params, kMarkOffset);
}

BB_SCHEME_ENTRY(BBMgr_SamMS, "Samsung Windows CE style", 0x10, "BBMgr_SamMS", BBMgr_SamMS::Construct)

namespace {

constexpr u32 kCodeBytes = 3;
constexpr u32 kCodedBytes = 512;
constexpr u16 kInPlace = 0xFFFF;

}  // namespace

int BBMgr_SamMS::Initialize()
{
    // The table counts one 16-bit entry per device word, with 16-bit block numbers (0xFFFF: in
    // place), the code behind spare byte 10 and the first page's code over 512 main bytes.
    if (m_data_width != 16) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Samsung Windows CE style needs 16-bit devices");
        return 1;
    }
    const u64 entries = m_pages_per_blk > 1 ? static_cast<u64>(m_pages_per_blk - 1) * m_page_size - 1 : 0;
    if (m_dev_blocks >= kInPlace || entries < m_dev_blocks) {
        const std::string text = AlgFormat("The bad block table has room for %llu blocks, not the %u of the device",
                                           static_cast<unsigned long long>(entries), m_dev_blocks);
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
        return 1;
    }
    if (m_spare_sz_bytes < kCodeSpareByte + kCodeBytes || m_mainarea_sz_bytes < kCodedBytes) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Samsung Windows CE style needs pages of 512 main and 11 spare bytes at least");
        return 1;
    }

    m_SpareBytes = m_spare_sz * m_dev_word_size;
    if (m_pFirstPage.get() == nullptr && m_pFirstPage.Allocate(m_flash_api, m_page_sz_bytes, ALG_HERE) == nullptr)
        return 1;
    if (m_pNextPage.get() == nullptr && m_pNextPage.Allocate(m_flash_api, m_page_sz_bytes, ALG_HERE) == nullptr)
        return 1;
    if (m_pSpareCopy.get() == nullptr && m_pSpareCopy.Allocate(m_flash_api, m_SpareBytes, ALG_HERE) == nullptr)
        return 1;
    if (!IMAGE_BUF_COPY_ALL(m_flash_api, 0, m_pFirstPage.get(), m_page_sz_bytes))
        return 1;
    std::memcpy(m_pSpareCopy.get(), m_pFirstPage.get() + m_mainarea_sz_bytes, m_SpareBytes);

    m_BbfiSize = (m_pages_per_blk - 1) * m_page_sz_bytes;
    for (u8*& table : m_pBBFI) {
        if (table == nullptr) {
            table = static_cast<u8*>(HostMemGet(m_BbfiSize, ALG_HERE));
            if (table == nullptr)
                return 1;
        }
    }
    if (BadBlockMgr::Initialize() != 0)
        return 1;

    // The table block needs a block of its own below the reserve.
    if (m_blk_bad_max >= m_dev_blocks - 1) {
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "The maximum of bad blocks leaves no block for the bad block table");
        return 1;
    }
    const u32 T = TableImageBlock();
    // The host walks only the blocks its image covers: the image must reach the table block.
    LayoutImageBlocksSet(T, T);
    // Pages 1 on of the table block's own image block go nowhere: data there would be lost.
    u8* const page = m_pNextPage.get();
    for (u32 p = 1; T < m_img_blocks && p < m_pages_per_blk; ++p) {
        const u64 offset = (static_cast<u64>(T) * m_pages_per_blk + p) * m_page_sz_bytes;
        if (offset > 0xFFFFFFFFull)
            break;
        const u32 got = ImageBufCopy(m_flash_api, static_cast<u32>(offset), page, m_page_sz_bytes);
        for (u32 i = 0; i < got; ++i) {
            if (page[i] != 0xFF) {
                const std::string text = AlgFormat(
                    "Image block %u page %u holds data, but the block carries the bad block table", T, p);
                ALG_RAISE(m_flash_api, ALG_ERR_IMAGE_SIZE, text.c_str());
                return 1;
            }
        }
    }
    return 0;
}

u16* BBMgr_SamMS::GetPointerToBlockInBBFI(u16* table, u32 block) const
{
    const u32 q = (block + 1) / m_page_size;
    return table + 1 + block + static_cast<size_t>(q) * m_spare_sz;
}

bool BBMgr_SamMS::IsBad(int s, u32 block) const
{
    return ReservedArea::IsListed(*const_cast<BBMgr_SamMS*>(this), s, block);
}

int BBMgr_SamMS::BlockNumTranslate(u32 blk, u32* dev)
{
    const u32 T = TableImageBlock();
    for (int s = 0; s < kNumSockets; ++s) {
        if (blk == T) {
            dev[s] = m_TopBlock[s];
            continue;
        }
        dev[s] = blk;
        if (blk < m_dev_blocks && m_pBBFI[s] != nullptr) {
            const u8* e = reinterpret_cast<const u8*>(GetPointerToBlockInBBFI(reinterpret_cast<u16*>(m_pBBFI[s]), blk));
            const u16 v = static_cast<u16>(e[0] | e[1] << 8);
            if (v != kInPlace)
                dev[s] = v;
        }
    }
    return 0;
}

u32 BBMgr_SamMS::NumBlocksProgGet()
{
    const u32 room = m_dev_blocks - m_blk_bad_max;
    return m_img_blocks < room ? m_img_blocks : room;
}

u32 BBMgr_SamMS::NumBlocksReadGet()
{
    return NumBlocksProgGet();
}

int BBMgr_SamMS::PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info)
{
    mode = DATA_MODE_GANG;
    if (blk == TableImageBlock()) {
        if (page >= m_pages_per_blk) {
            ALG_RAISE(m_flash_api, ALG_ERR_ADDRESS, nullptr);
            return 1;
        }
        mode = DATA_MODE_PER_DUT;
        if (page == 0) {
            for (int s = 0; s < kNumSockets; ++s)
                buf[s] = m_pFirstPage.get();
            return 0;
        }
        if (m_BbfiSize < m_page_sz_bytes) {
            ALG_RAISE(m_flash_api, ALG_ERR_SETTING, "Bad pBFFI");
            return 1;
        }
        for (int s = 0; s < kNumSockets; ++s)
            buf[s] = m_pBBFI[s] + static_cast<size_t>(page - 1) * m_page_sz_bytes;
        return 0;
    }
    if (page + 1 < m_pages_per_blk)
        return BadBlockMgr::PageDataGet(blk, page + 1, mode, buf, info);

    // The last page takes the next block's first page: past the host's window it is fetched,
    // and past the image it is erased.
    if (static_cast<u64>(info.FirstSector) + info.NumSectors - 1 == blk) {
        u8* const next = m_pNextPage.get();
        u32 got = 0;
        const u64 offset = static_cast<u64>(blk + 1ull) * m_pages_per_blk * m_page_sz_bytes;
        if (blk + 1ull < m_img_blocks && offset <= 0xFFFFFFFFull)
            got = ImageBufCopy(m_flash_api, static_cast<u32>(offset), next, m_page_sz_bytes);
        std::memset(next + got, 0xFF, m_page_sz_bytes - got);
        for (int s = 0; s < kNumSockets; ++s)
            buf[s] = next;
        return 0;
    }
    return BadBlockMgr::PageDataGet(blk + 1, 0, mode, buf, info);
}

void BBMgr_SamMS::BuildTable(int s, int& result)
{
    u8* const bytes = m_pBBFI[s];
    u16* const table = reinterpret_cast<u16*>(bytes);
    const u32 T = TableImageBlock();
    const std::string text =
        AlgFormat("Number of bad blocks exceeds maximum on dut%d", static_cast<int>(SocketNumChange(s + 1u)));

    u32& count = m_BadCount[s];
    count = 0;
    std::memset(bytes, 0xFF, m_BbfiSize);
    u32 top = m_dev_blocks - 1;
    while (IsBad(s, top) && top >= T) {
        ++count;
        --top;
    }
    m_TopBlock[s] = top;
    if (count >= m_blk_bad_max) {
        if (RejectSocket(s, text.c_str()) != 0)
            result = 1;
        return;
    }

    u16 c = static_cast<u16>(top - 1);
    for (u32 j = 0; j < m_dev_blocks; ++j) {
        u16 e = kInPlace;
        if (IsBad(s, j)) {
            ++count;
            while (IsBad(s, c) && count <= m_blk_bad_max) {
                --c;
                ++count;
            }
            e = c;
            --c;
        }
        u8* at = reinterpret_cast<u8*>(GetPointerToBlockInBBFI(table, j));
        at[0] = static_cast<u8>(e & 0xFF);
        at[1] = static_cast<u8>(e >> 8);
    }
    if (count >= m_blk_bad_max && RejectSocket(s, text.c_str()) != 0)
        result = 1;
    bytes[0] = static_cast<u8>(count & 0xFF);
    bytes[1] = static_cast<u8>(count >> 8 & 0xFF);

    // A page whose main area received its last entry gets its spare area, the code over the
    // page as stored (page 0 with its count).
    for (u32 q = 0; (q + 1) * m_page_size >= 2 && (q + 1) * m_page_size - 2 < m_dev_blocks; ++q) {
        u8* const page = bytes + static_cast<size_t>(q) * m_page_sz_bytes;
        u8* const spare = page + m_mainarea_sz_bytes;
        std::memcpy(spare, m_pSpareCopy.get(), m_SpareBytes);
        make_ecc_512(page);
        std::memcpy(spare + kCodeSpareByte, ecc_gen, kCodeBytes);
    }
}

int BBMgr_SamMS::BadBlocksReadNotify()
{
    const int base = BadBlockMgr::BadBlocksReadNotify();
    if (base != 0)
        return base;
    int result = 0;
    for (int s = 0; s < kNumSockets; ++s)
        BuildTable(s, result);
    return result;
}

BBMgr_SamMS::~BBMgr_SamMS()
{
    dbgprintf("BBMgr_SamMS: dtor\n");
    for (u8*& table : m_pBBFI) {
        if (table != nullptr)
            m_flash_api->MemFree(table);
        table = nullptr;
    }
    m_pFirstPage.Release();
    m_pNextPage.Release();
    m_pSpareCopy.Release();
}
