// "Techsonic Mode5 style": the table block of "Techsonic Mode4 style" with the tag
// "NAND002GMODE5" and a 16-bit count (ModeTableBlock.h). While the image is smaller than the
// room, the table takes the logical place of the last image block, which is then not
// programmed: an image holding data there is refused. The table block is selected for program
// and erase at initialize, whatever the offset.
#pragma once

#include "bbm/BBMgr_Skip.h"
#include "bbm/table/ModeTableBlock.h"

class BBMgr_MODE5 : public BBMgr_Skip {
public:
    using BBMgr_Skip::BBMgr_Skip;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    static const char* const m_spec_func_offset;
    static constexpr ModeTableBlock::Form kForm = {"Techsonic Mode5 style", "NAND002GMODE5", 2};

    // The base settings, the table pages, the offset, the table block's selection and what the
    // layout needs of the image.
    int Initialize() override;
    // The table block onto the first good block, image block i onto good block i + offset + 1.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    using BBMgr_Skip::BlockNumTranslate;
    // The image blocks while they are fewer than the room (the table in the last one's place);
    // otherwise the room, plus the table block while the offset is 0.
    u32 NumBlocksProgGet() override;
    // min(image blocks, device blocks - offset - maximum bad blocks).
    u32 NumBlocksReadGet() override { return m_table.ImagePart(*this); }
    // Every page of the table block: each socket's table page; other pages the image's.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, then every socket's table page.
    int BadBlocksReadNotify() override { return m_table.ReadNotify(*this); }
    ~BBMgr_MODE5() override;

protected:
    ModeTableBlock m_table{kForm};
};
