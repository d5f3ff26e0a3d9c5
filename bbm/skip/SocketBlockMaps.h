// What the schemes with one image-to-device block map per socket share: the maps in host memory
// (taken, looked up, given back) and the walk over a socket's good blocks that fills them.
#pragma once

#include "bbm/BadBlockMgr.h"

namespace SocketBlockMaps {

// Map entry of an image block without a device block.
constexpr u32 kNoBlock = 0xFFFFFFFFu;

// One map of `blocks` entries per socket from host memory, where there is none yet. Error 553
// when the host has none; answers 0, or 1 after the error.
int Allocate(FlashProgAPI* api, u32* (&maps)[kNumSockets], u32 blocks);

// dev[s] = entry img of socket s's map; kNoBlock past the map's `blocks` entries or without a map.
void Translate(u32* const (&maps)[kNumSockets], u32 blocks, u32 img, u32* dev);

// Gives the maps back to the host.
void Release(FlashProgAPI* api, u32* (&maps)[kNumSockets]);

// The device blocks from a first block upward that a socket's list does not name, one at a
// time. The list is ascending without repeats, as the algorithm reports it: entries below the
// cursor are passed over, a run of listed blocks is stepped over at once.
class GoodBlockWalk {
public:
    GoodBlockWalk(const BadBlockMgr::BadBlkTable* list, u32 listed, u32 first)
        : m_list(list), m_listed(list != nullptr ? listed : 0), m_next(first)
    {
    }

    // The next good block (it may lie past the device).
    u32 Next()
    {
        while (m_i < m_listed && m_list[m_i].blk_num < m_next)
            ++m_i;
        while (m_i < m_listed && m_list[m_i].blk_num == m_next) {
            ++m_next;
            ++m_i;
        }
        return m_next++;
    }

private:
    const BadBlockMgr::BadBlkTable* m_list;
    u32 m_listed;
    u32 m_i = 0;
    u32 m_next;
};

}  // namespace SocketBlockMaps
