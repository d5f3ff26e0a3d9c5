// BadBlockMgr::KitAccess: the one view a family's shared code (a kit: partition records,
// reserved areas, control blocks, zone and region walks, the shared rules) has of the base state
// of the scheme it serves. A kit takes a KitAccess where it needs the scheme; the scheme passes
// itself (`*this` converts). Being a member of BadBlockMgr, the view reaches the protected state
// without a friend declaration per kit, and a new kit needs no edit of the base header.
#pragma once

#include "bbm/BadBlockMgr.h"

class BadBlockMgr::KitAccess {
public:
    // Implicit, so that a scheme hands itself to a kit as it is.
    KitAccess(BadBlockMgr& m) : m_(m) {}

    // The scheme itself, for its public operations.
    BadBlockMgr& Scheme() const { return m_; }
    FlashProgAPI* Api() const { return m_.m_flash_api; }
    bool Initialized() const { return m_.m_initialized; }

    // ---- Geometry (words of the device's data width unless the name says bytes)
    u32 DevBlocks() const { return m_.m_dev_blocks; }
    u32 ImgBlocks() const { return m_.m_img_blocks; }
    u32 PagesPerBlk() const { return m_.m_pages_per_blk; }
    u32 PageSize() const { return m_.m_page_size; }  // main-area words per page
    u32 SpareSz() const { return m_.m_spare_sz; }    // spare-area words per page
    u32 DevWordSize() const { return m_.m_dev_word_size; }  // bytes per word
    u32 DataWidth() const { return m_.m_data_width; }       // bits
    u32 MainareaSzBytes() const { return m_.m_mainarea_sz_bytes; }
    u32 SpareSzBytes() const { return m_.m_spare_sz_bytes; }
    u32 PageSzBytes() const { return m_.m_page_sz_bytes; }
    u32 ProgSpareArea() const { return m_.m_prog_spare_area; }

    // ---- Lists and counts (s = socket index)
    // The maximum of bad blocks; a kit may set it before the base Initialize sizes the lists.
    u32& BlkBadMax() const { return m_.m_blk_bad_max; }
    BadBlkTable* List(int s) const { return m_.m_bad_blk_table[s]; }
    u32 ListedCount(int s) const { return m_.ListedCount(s); }
    u32& BadBlkFound(int s) const { return m_.m_bad_blk_found[s]; }

    // ---- The base's helpers
    bool SFValueGetPrivate(const char* key, u32* value, u16 line, const char* file) const
    {
        return m_.SFValueGetPrivate(key, value, line, file);
    }
    void* HostMemGet(u32 bytes, u16 line, const char* file) const { return m_.HostMemGet(bytes, line, file); }
    int RejectSocket(int s, const char* text) const { return m_.RejectSocket(s, text); }
    u64 SkipTranslateSocket(int s, u32 blk, u32 start) const { return m_.SkipTranslateSocket(s, blk, start); }
    bool SkipTranslateSockets(u32 blk, u32* dev, u32 start) const { return m_.SkipTranslateSockets(blk, dev, start); }

    // ---- What the layout needs of the image (see the base's setters)
    void LayoutImageBlocksSet(u32 first, u32 last) const { m_.LayoutImageBlocksSet(first, last); }
    void ImagePagesOutsideSet(u32 blk, u32 first, u32 count) const { m_.ImagePagesOutsideSet(blk, first, count); }
    void ReplacedImageBlocksSet(u32 first, u32 last) const { m_.ReplacedImageBlocksSet(first, last); }
    void ImagePagesReplacedSet(u32 blk, u32 first, u32 count) const { m_.ImagePagesReplacedSet(blk, first, count); }
    void ImagePageBytesReplacedSet(const BadBlockMgr::ImagePages* ranges, u32 count) const
    {
        m_.ImagePageBytesReplacedSet(ranges, count);
    }
    void ImageBytesReadAsInput(u64 offset, u64 bytes) const { m_.ImageBytesReadAsInput(offset, bytes); }

    // ---- The scheme's answers (virtual) and the base's own, whatever the scheme overrides
    u32 NumBlocksProgGet() const { return m_.NumBlocksProgGet(); }
    u32 NumBlocksReadGet() const { return m_.NumBlocksReadGet(); }
    int BaseInitialize() const { return m_.BadBlockMgr::Initialize(); }
    int BaseBadBlocksReadNotify() const { return m_.BadBlockMgr::BadBlocksReadNotify(); }
    int BaseReportBadBlock(u16 socketMask, u32 blk) const { return m_.BadBlockMgr::ReportBadBlock(socketMask, blk); }
    int BasePageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) const
    {
        return m_.BadBlockMgr::PageDataGet(blk, page, mode, buf, info);
    }

private:
    BadBlockMgr& m_;
};
