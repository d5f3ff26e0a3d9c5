#include "bbm/table/ModeTableBlock.h"

#include <cstring>
#include <string>

#include "include/AlgError.h"

int ModeTableBlock::Setup(BadBlockMgr::KitAccess m)
{
    FlashProgAPI* const api = m.Api();
    if (m_table_page.empty() && !m_table_page.Allocate(api, m.PageSzBytes(), BadBlockMgr::kNoMemoryText))
        return 1;
    u32 offset = 0;
    api->SFValueGet(kOffsetKey, &offset);
    m_dev_blk_offset = offset;

    // Without room the block counts would wrap around or program nothing at all.
    if (static_cast<u64>(offset) + m.BlkBadMax() >= m.DevBlocks()) {
        const std::string text =
            AlgFormat("%s: \"%s\" %u leaves no block for the image on %u blocks with %u bad blocks allowed", m_form.who,
                      kOffsetKey, offset, m.DevBlocks(), m.BlkBadMax());
        ALG_RAISE(api, ALG_ERR_SETTING, text.c_str());
        return 1;
    }
    const u64 listBytes = ListAt() + 2ull * m.BlkBadMax();
    if (listBytes > m.PageSzBytes()) {
        const std::string text = AlgFormat("%s: a table page of %u bytes cannot list %u bad blocks", m_form.who,
                                           m.PageSzBytes(), m.BlkBadMax());
        ALG_RAISE(api, ALG_ERR_SETTING, text.c_str());
        return 1;
    }
    return 0;
}

void ModeTableBlock::ImageNeedsSet(BadBlockMgr::KitAccess m, u32 nbp) const
{
    if (!HasTable() || nbp == 0)
        return;
    // The host walks only the blocks its image covers, and the table takes this block's place.
    m.LayoutImageBlocksSet(nbp - 1, nbp - 1);
    m.ReplacedImageBlocksSet(nbp - 1, nbp - 1);
}

u32 ModeTableBlock::ImagePart(BadBlockMgr::KitAccess m) const
{
    const u32 room = Room(m);
    return m.ImgBlocks() < room ? m.ImgBlocks() : room;
}

int ModeTableBlock::Translate(BBMgr_Skip& scheme, u32 blk, u32* dev, u32 nbp) const
{
    if (IsTableBlock(blk, nbp))
        return scheme.BlockNumTranslate(0, dev, 0);
    const u64 good = static_cast<u64>(blk) + m_dev_blk_offset + 1;
    if (good > 0xFFFFFFFFull) {
        ALG_RAISE(BadBlockMgr::KitAccess(scheme).Api(), ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    return scheme.BlockNumTranslate(static_cast<u32>(good), dev, 0);
}

int ModeTableBlock::PageData(BadBlockMgr::KitAccess m, u32 blk, u32 page, BadBlockMgr::DATA_MODE_E& mode, u8** buf,
                             ImagePageInfo& info, u32 nbp) const
{
    if (blk >= nbp || page >= m.PagesPerBlk()) {
        ALG_RAISE(m.Api(), ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    if (!IsTableBlock(blk, nbp))
        return m.BasePageDataGet(blk, page, mode, buf, info);
    mode = BadBlockMgr::DATA_MODE_PER_DUT;
    for (int s = 0; s < kNumSockets; ++s)
        buf[s] = m_table_page[s];
    return 0;
}

int ModeTableBlock::ReadNotify(BadBlockMgr::KitAccess m)
{
    const int r = m.BaseBadBlocksReadNotify();
    if (r != 0 || m_table_page.empty())
        return r;
    for (int s = 0; s < kNumSockets; ++s)
        Build(m, s, m_table_page[s]);
    return 0;
}

void ModeTableBlock::Build(BadBlockMgr::KitAccess m, int s, u8* page) const
{
    const u32 bytes = m_table_page.size();
    std::memset(page, 0xFF, bytes);
    if (bytes < ListAt())
        return;
    std::memcpy(page, m_form.tag, kTagBytes);
    page[kTagBytes] = 0x00;
    const u32 listed = m.ListedCount(s);
    const u32 count = listed + 1;
    for (u32 i = 0; i < m_form.countBytes; ++i)
        page[kCountAt + i] = static_cast<u8>(count >> (8 * i));
    page[kCountAt + m_form.countBytes] = 0x00;
    page[kCountAt + m_form.countBytes + 1] = 0x00;
    // Setup made room for the maximum of bad blocks; the bound keeps any longer list inside.
    const u32 room = (bytes - ListAt()) / 2;
    const BadBlockMgr::BadBlkTable* list = m.List(s);
    for (u32 i = 0; i < listed && i < room; ++i) {
        page[ListAt() + 2 * i] = static_cast<u8>(list[i].blk_num);
        page[ListAt() + 2 * i + 1] = static_cast<u8>(list[i].blk_num >> 8);
    }
}
