#include "bbm/skip/SocketBlockMaps.h"

#include "include/AlgError.h"

namespace SocketBlockMaps {

int Allocate(FlashProgAPI* api, u32* (&maps)[kNumSockets], u32 blocks)
{
    const u64 bytes = static_cast<u64>(blocks) * sizeof(u32);
    for (u32*& map : maps) {
        if (map == nullptr)
            map = static_cast<u32*>(BadBlockMgr::HostMemGet(api, bytes, ALG_HERE));
        if (map == nullptr)
            return 1;
    }
    return 0;
}

void Translate(u32* const (&maps)[kNumSockets], u32 blocks, u32 img, u32* dev)
{
    for (int s = 0; s < kNumSockets; ++s)
        dev[s] = maps[s] != nullptr && img < blocks ? maps[s][img] : kNoBlock;
}

void Release(FlashProgAPI* api, u32* (&maps)[kNumSockets])
{
    for (u32*& map : maps) {
        if (map != nullptr)
            api->MemFree(map);
        map = nullptr;
    }
}

}  // namespace SocketBlockMaps
