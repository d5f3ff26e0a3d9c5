// The page rules of the MLC skip schemes: fixed pages of image block 0, or every blank page
// while the host programs, are left out, so that the device pages stay erased on every socket.
#pragma once

#include <initializer_list>
#include <memory>

#include "bbm/BadBlockMgr.h"

// A set of page numbers 0 to 127.
class MlcPages {
public:
    constexpr MlcPages(std::initializer_list<u32> pages)
    {
        for (u32 p : pages)
            m_bits[p >> 6] |= 1ull << (p & 63);
    }
    constexpr bool has(u32 page) const { return page < 128 && ((m_bits[page >> 6] >> (page & 63)) & 1) != 0; }

private:
    u64 m_bits[2] = {0, 0};
};

// "Skip Bad Blocks for MLC": pages 2 to 5, 126 and 127.
inline constexpr MlcPages kMlcPages{2, 3, 4, 5, 126, 127};
// "Skip bad blocks MLC2", "MLC4" and "MLC5": pages 4 to 9, 126 and 127.
inline constexpr MlcPages kMlc2Pages{4, 5, 6, 7, 8, 9, 126, 127};

// The base page data (the image page for all four sockets, one buffer) with the rule: for a
// page of `pages` in image block 0 all four pointers are NULL, so no socket programs or
// verifies it. Answers the base's answer.
int MlcFixedPageDataGet(BadBlockMgr& m, const MlcPages& pages, u32 blk, u32 page, BadBlockMgr::DATA_MODE_E& mode,
                        u8** buf, ImagePageInfo& info);

// The blank-page rule: while the host's current operation is program (code 3), a page whose
// image data (main and spare area) are all 0xFF gets no data for any socket. Other operations,
// verify with program included, get every page.
class BlankPageRule {
public:
    // Larger reference pages are not taken from the platform heap, which holds a few megabytes
    // on the controller board: they count as memory the heap does not have.
    static constexpr u32 kMaxBytes = 1u << 24;

    // The reference page of `bytes` bytes of 0xFF from the platform heap; none gives error 553
    // "No Enough memory allocated\n" with the caller's line and file. Answers 0, or 1 after the
    // error.
    int Allocate(FlashProgAPI* api, u32 bytes, u16 line, const char* file);
    bool Allocated() const { return m_page != nullptr; }

    // The base page data (the image page for all four sockets, one buffer, DATA_MODE_GANG) with
    // the rule; a page left out gets the debug line "Page Skip on Blk = %d, Page = %d\n".
    // Answers the base's answer.
    int PageDataGet(BadBlockMgr& m, u32 blk, u32 page, BadBlockMgr::DATA_MODE_E& mode, u8** buf,
                    ImagePageInfo& info) const;

private:
    FlashProgAPI* m_api = nullptr;
    std::unique_ptr<u8[]> m_page;
    u32 m_bytes = 0;
};
