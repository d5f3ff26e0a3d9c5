// A reserved area below a top block, whose good blocks replace every listed bad block of a socket
// by rank: the listed block of rank r (the number of listed blocks at or below it) gets the r-th
// block counted downward from top - 1 that the socket's list does not name. The image is placed
// unshifted below the area: image block n goes to device block n unless n is listed.
//
//   0 .. start - 1        the image
//   start .. top - 1      the reserved area (start = top - blocks), not programmed as image
//
// Listed blocks inside the area are skipped as candidates and take a replacement of their own,
// like every other listed block. A socket whose list does not fit the area's good blocks is
// failed. The replacements are kept in the lists' repl_blk fields.
#pragma once

#include "bbm/KitAccess.h"

struct RankedReplacement {
    // The failure line of a socket whose bad blocks do not fit: count, socket number, allowance.
    static constexpr const char* kTooManyText = "Found too many bad blocks: %d, on DUT%d, max allowed is %d \n";

    u32 m_blocks = 0;  // size of the reserved area
    u32 m_top = 0;     // the area's end, exclusive
    // The end of the image's room when the scheme keeps it apart from the area (the image below
    // device blocks - m_blocks whatever the top); 0: the area's start. The deselected blocks are
    // the m_blocks from there.
    u32 m_image_end = 0;
    // List entries with a replacement from the last Assign (0 on a failed socket), and whether
    // the socket was accepted.
    u32 m_assigned[kNumSockets] = {0, 0, 0, 0};
    bool m_accepted[kNumSockets] = {false, false, false, false};

    u32 Start() const { return m_top - m_blocks; }
    // A listed block whose table entry names no replacement: it lies at or above the area start.
    bool InArea(u32 blk) const { return blk >= Start(); }
    u32 ImageEnd() const { return m_image_end != 0 ? m_image_end : Start(); }
    // Whether the area starts below the image blocks programmed (ProgBlocks): replacements would
    // be image blocks too.
    bool OverlapsImage(BadBlockMgr::KitAccess m) const { return Start() < ProgBlocks(m); }

    // Takes the area [top - blocks, top). Error 553 with text (naming line and file) unless it
    // lies inside the device above block 0. Answers 0, or 1 after the error.
    int Place(BadBlockMgr::KitAccess m, u32 blocks, u32 top, const char* text, u16 line, const char* file);
    // Program deselected for the m_blocks blocks from ImageEnd() (the area's blocks unless the
    // image's room is set apart), then one commit.
    void DeselectArea(BadBlockMgr::KitAccess m) const;
    // The image blocks below the image's end: min(image blocks, ImageEnd()).
    u32 ProgBlocks(BadBlockMgr::KitAccess m) const;

    // Per socket: a list longer than the area, or one whose ranks reach below the area start
    // (listed blocks inside the area take good blocks of it too), fails the socket with
    // kTooManyText (the list's length and the area's size, or its good blocks); otherwise each
    // entry gets its replacement. Answers 1 when a failure report left no socket, else 0.
    int Assign(BadBlockMgr::KitAccess m);

    // dev[s] = img, or the replacement of the first assigned entry naming img. Error 40 (no text)
    // for a block beyond the device. Answers 0, or 1 after the error.
    int Translate(BadBlockMgr::KitAccess m, u32 img, u32* dev, u16 line, const char* file) const;
};
