// "BBM_ReadBack": reads a master device into an image. A window of chip blocks is read, placed at
// the same block numbers or moved to image block 0; the pages of bad blocks are left out unless
// told otherwise, and a special bad-block mark at one spare-area position can be described. No
// socket is ever failed for its bad blocks: the lists only serve to leave blocks out.
#pragma once

#include "bbm/BadBlockMgr.h"

class BBMgr_ReadBack : public BadBlockMgr {
public:
    using BadBlockMgr::BadBlockMgr;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // Banner, base Initialize, the window and mark settings, the summary in the event log.
    int Initialize() override;
    // dev[s] = the chip block of image block img (moved by the window's start when moving).
    int BlockNumTranslate(u32 img, u32* dev) override;
    // The window's size when moving, else the smaller of device and image blocks.
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    // One pointer for all sockets: PageDataGetRead's.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The page's place in the host's window (error 40 when it is not wholly inside), or NULL for
    // a page outside the read window or of a listed bad block.
    int PageDataGetRead(u32 blk, u32 page, u8*& data, ImagePageInfo& info) override;
    // The blocks whose pages PageDataGet gives as NULL: outside the window, or (bad blocks not
    // read) listed bad on a socket. Program refuses an image with data there.
    bool LeavesImageBlockOut(u32 blk) const override;
    // Accepts every socket; warns about bad blocks beyond those listed.
    int BadBlocksReadNotify() override;
    int HasSpecialBBmark() override;
    BBMarkDescriptor* GetSpecialBBmark() override;
    ~BBMgr_ReadBack() override;

    // Setting keys.
    static constexpr const char* kReadBadKey = "BBM RB: Read Bad Blocks";
    static constexpr const char* kMoveKey = "BBM RB: Move Read Blocks";
    static constexpr const char* kFromKey = "BBM RB: Read Chip Blocks From";
    static constexpr const char* kTotalKey = "BBM RB: Total Read Blocks";
    static constexpr const char* kMarkStyleKey = "BBM RB: BB Mark Style";
    static constexpr const char* kMarkLocationKey = "BBM RB: BB Mark Location";

protected:
    bool m_rb_read_bad = false;    // read the pages of bad blocks too
    bool m_rb_move = false;        // the window goes to image block 0
    u32 m_rb_from = 0;             // first chip block of the window
    u32 m_rb_total = 0;            // blocks of the window
    bool m_rb_default_mark = true;  // no special mark
    BBMarkDescriptor* m_rb_bbmark = nullptr;  // host memory

private:
    // The first socket index whose list holds chip block b, or -1.
    int FirstSocketListing(u32 b) const;
    bool Listed(int s, u32 b) const;
    void ReleaseMark();
};
