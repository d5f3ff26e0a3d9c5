#include "bbm/skip/BBMgr_Skip_BBMark.h"

#include <algorithm>
#include <string>

#include "bbm/BBGeometry.h"
#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_Skip_BBMark, "Skip with Specail Bad Block Mark", 0x3C, "BBMgr_Skip_BBMark")

int BBMgr_Skip_BBMark::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    if (m_special_bbmark != nullptr)
        return 0;

    u32 offset = 0;
    if (!SFValueGetPrivate("Bad Block Marker Offset", &offset, ALG_HERE))
        return 1;
    u32 masks = 0;
    m_flash_api->SFValueGet("Bad Block Mark Masks", &masks);
    // The offset is a spare word and an entry before the end code.
    const u32 limit = std::min(kEntries, m_spare_sz);
    if (offset >= limit) {
        const std::string text =
            AlgFormat("Bad Block Marker Offset %u is out of range: positions 0 to %u are possible", offset,
                      limit == 0 ? 0 : limit - 1);
        ALG_RAISE(m_flash_api, ALG_ERR_SETTING, text.c_str());
        return 1;
    }
    if (BBGeometry::WidthCheck(*this, ALG_HERE) != 0)
        return 1;
    // An 8-bit device's mark is its spare byte; a 16-bit device's the word, or one byte of it by
    // the mask (any other mask names no position).
    static const BBMarkDescriptor kByMask[3] = {BBMARK_WORD_ANY, BBMARK_LOBYTE_ANY, BBMARK_HIBYTE_ANY};
    BBMarkDescriptor code = BBMARK_LOBYTE_ANY;
    if (m_dev_word_size == 2)
        code = masks < 3 ? kByMask[masks] : BBMarkDescriptor{BBMARK_SKIP};

    BBMarkDescriptor* const d = static_cast<BBMarkDescriptor*>(HostMemGet(kEntries * 2, ALG_HERE));
    if (d == nullptr)
        return 1;
    std::fill(d, d + kEntries, BBMARK_SKIP);
    d[0] = d[5] = d[offset] = code;
    // On 16-bit devices words 1 to 4 are never part of the mark, the offset's word included.
    if (m_dev_word_size == 2)
        std::fill(d + 1, d + 5, BBMARK_SKIP);
    d[kEntries - 1] = BBMARK_END;
    m_special_bbmark = d;
    return 0;
}

int BBMgr_Skip_BBMark::BlockNumTranslate(u32 blk, u32* dev, u32 start)
{
    return SkipTranslate(blk, dev, start, ALG_HERE);
}

BBMgr_Skip_BBMark::~BBMgr_Skip_BBMark()
{
    dbgprintf("BBMgr_Skip_BBMark: dtor\n");
    if (m_special_bbmark != nullptr)
        m_flash_api->MemFree(m_special_bbmark);
}
