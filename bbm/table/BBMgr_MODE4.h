// "Techsonic Mode4 style": "Skip Bad Blocks" behind a table block. Each socket's first good block
// (block 0 on every accepted socket) holds, in every page, a table page tagged "NAND128MMODE4"
// with an 8-bit count and that socket's bad blocks (ModeTableBlock.h); the image follows in the
// next good blocks. The table block is the logical block after the image part. A nonzero
// "device blocks offset" k leaves the first k + 1 good blocks alone and writes no table.
#pragma once

#include "bbm/BBMgr_Skip.h"
#include "bbm/table/ModeTableBlock.h"

class BBMgr_MODE4 : public BBMgr_Skip {
public:
    using BBMgr_Skip::BBMgr_Skip;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    static const char* const m_spec_func_offset;
    static constexpr ModeTableBlock::Form kForm = {"Techsonic Mode4 style", "NAND128MMODE4", 1};

    // The base settings, the table pages, the offset and what the layout needs of the image.
    int Initialize() override;
    // The table block onto the first good block, image block i onto good block i + offset + 1.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    using BBMgr_Skip::BlockNumTranslate;
    // The image part, plus the table block while the offset is 0.
    u32 NumBlocksProgGet() override;
    // The image part: min(image blocks, device blocks - offset - maximum bad blocks).
    u32 NumBlocksReadGet() override { return m_table.ImagePart(*this); }
    // Every page of the table block: each socket's table page; other pages the image's.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, then every socket's table page.
    int BadBlocksReadNotify() override { return m_table.ReadNotify(*this); }
    ~BBMgr_MODE4() override;

protected:
    ModeTableBlock m_table{kForm};
};
