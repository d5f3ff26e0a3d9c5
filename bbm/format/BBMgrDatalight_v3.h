// "Datalight FlashFX Pro 3.0": the top 24/1024 of every device is a reserved area. A bad block
// below it is replaced, on its socket only, by a good reserved block (from the top down), and
// two copies of the block-map page (DatalightBmpPage) go into two adjacent good reserved blocks;
// the map names each socket's replacements, its bad reserved blocks and the copies' blocks.
// The image's last R blocks stand for the reserved area: image blocks N = image blocks - R and
// N + 1 carry the two copies (page 0 the map, the other pages erased).
//
// The FlashFX 4.1 schemes derive from this one: they add spare-area codes (DclEccGenerate) to
// block-map page 0 in their PageDataGet.
#pragma once

#include "bbm/BadBlockMgr.h"
#include "bbm/format/DatalightBmpLayout.h"

class BBMgrDatalight_v3 : public BadBlockMgr {
public:
    BBMgrDatalight_v3(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The reserved area from the device size, its checks, the page buffers and the mark
    // descriptor; the two block-map image blocks selected.
    int Initialize() override;
    // Image blocks below N to their device blocks (a bad one to its replacement); N and N + 1
    // to each socket's two block-map blocks.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    // N + 2.
    u32 NumBlocksProgGet() override;
    // N: read and verify cover the data blocks.
    u32 NumBlocksReadGet() override;
    // The spare area too for the block-map blocks.
    u32 NumWordsProgPerPageGet(u32 blk, u32 page) override;
    u32 NumWordsReadPerPageGet(u32 blk, u32 page) override;
    // Data pages from the image; page 0 of a block-map block per socket, its other pages erased.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, then BMPBufferGenerate.
    int BadBlocksReadNotify() override;
    // Does nothing.
    void NewImageDataNotify() override;
    // 16-bit devices: spare words 0 and 2 carry the mark in their low byte.
    int HasSpecialBBmark() override;
    BBMarkDescriptor* GetSpecialBBmark() override;
    ~BBMgrDatalight_v3() override;

    // Every socket's block map, replacements and both page copies; 1 when a failure report left
    // no socket, else 0. A socket whose bad blocks the reserved area or the map cannot hold, or
    // whose reserved area has no two adjacent free blocks, is failed and gets no map.
    virtual int BMPBufferGenerate();
    // Fills socket's map (MapEntries entries), assigns its replacements from the top of the
    // reserved area down (fromTop) or from below the copies, and answers the device block of the
    // higher copy; 0 when the reserved area has no two adjacent free blocks (nothing assigned).
    virtual int BlockMapGenerate(int socket, u32* map, bool fromTop);

    // The 24-bit line/column parity code over data[0..length-1]: bits 0-5 the complemented
    // column parities, bits 6 + 2k and 7 + 2k the complemented parities of the odd-parity bytes
    // whose index has bit k clear and set.
    static u32 DclEccGenerate(const u8* data, u32 length);
    // Bit `bit` of value replaced by a parity bit (mode 1: odd over the field, else even);
    // error 553 "parity bit location invalid" for a bit outside the field.
    void InsertParityBit(u32& value, int mode, int bit);
    void InsertParityBit(u16& value, int mode, int bit);

protected:
    // The map's entries.
    u32 MapEntries() const { return DatalightBmpPage::MapEntries(m_mainarea_sz_bytes); }

    DatalightBmpLayout m_bmp;  // reserved area, copies' blocks, page buffers
    BBMarkDescriptor* m_special_bbmark = nullptr;
    u32 m_last_blk;
};
