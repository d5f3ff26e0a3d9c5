// The table block of the Mode table schemes: every page of each socket's first good block holds
// one table page listing that socket's bad blocks, and the image follows in the next good blocks
// (the skip translation from block 0). With "device blocks offset" k nonzero there is no table,
// and the image starts at good block k + 1.
//
// Table page, bytes from the start of the page (main area, then spare area, as one string):
//
//   0..12   tag, 13 ASCII characters, no terminator
//   13      0x00
//   14..15  FF FF
//   16..    listed bad blocks + 1, countBytes bytes, low byte first (cut to their width)
//   then    two zero bytes
//   then    one entry per listed bad block in list order: the device block's low 16 bits, low
//           byte first
//   then    0xFF to the end of the page
//
// The scheme decides its block counts; the table block is logical block NBP - 1 (NBP: the
// blocks it programs) and exists only while the offset is 0.
#pragma once

#include "bbm/BBMgr_Skip.h"
#include "bbm/KitAccess.h"
#include "bbm/SocketPageBuffers.h"

class ModeTableBlock {
public:
    struct Form {
        const char* who;  // the scheme's display name, for its refusals
        const char* tag;  // kTagBytes characters
        u32 countBytes;   // width of the count field: 1 or 2
    };
    static constexpr u32 kTagBytes = 13;
    static constexpr u32 kCountAt = 16;
    static constexpr const char* kOffsetKey = "device blocks offset";

    explicit ModeTableBlock(const Form& form) : m_form(form) {}

    // Offset of the first list entry.
    u32 ListAt() const { return kCountAt + m_form.countBytes + 2; }

    // After the base Initialize: the four table pages (once), the offset setting and the checks
    // the layout needs (error 553): the offset must leave room for an image block, and the page
    // must hold an entry for each of the maximum of bad blocks. 0, or 1 after an error.
    int Setup(BadBlockMgr::KitAccess m);
    // Once the scheme's block count nbp is known: the image must reach the table block, whose
    // image data is the table's place, not data.
    void ImageNeedsSet(BadBlockMgr::KitAccess m, u32 nbp) const;

    bool HasTable() const { return m_dev_blk_offset == 0; }
    // The room: device blocks - offset - maximum bad blocks (unsigned).
    u32 Room(BadBlockMgr::KitAccess m) const { return m.DevBlocks() - m_dev_blk_offset - m.BlkBadMax(); }
    // min(image blocks, the room).
    u32 ImagePart(BadBlockMgr::KitAccess m) const;
    // Whether image block blk of a scheme programming nbp blocks is the table block.
    bool IsTableBlock(u32 blk, u32 nbp) const { return HasTable() && nbp != 0 && blk == nbp - 1; }

    // The table block onto each socket's first good block, image block blk onto good block
    // blk + offset + 1 (error 40 past the device, in the skip translation).
    int Translate(BBMgr_Skip& scheme, u32 blk, u32* dev, u32 nbp) const;
    // Error 40 (no text) for a block not below nbp or a page past the block; every page of the
    // table block: each socket's table page; any other page: the image's.
    int PageData(BadBlockMgr::KitAccess m, u32 blk, u32 page, BadBlockMgr::DATA_MODE_E& mode, u8** buf,
                 ImagePageInfo& info, u32 nbp) const;
    // The base checks, their answer passed on at once when nonzero; then each socket's table page
    // built from its list, every socket whether in the run or not.
    int ReadNotify(BadBlockMgr::KitAccess m);
    // Socket index s's table page into page (the page buffer's size).
    void Build(BadBlockMgr::KitAccess m, int s, u8* page) const;

    // One whole device page per socket, main and spare area.
    SocketPageBuffers m_table_page;
    // "device blocks offset".
    u32 m_dev_blk_offset = 0;

private:
    Form m_form;
};
