// "Voicemate2": a Voicemate2 image on a device with bad blocks, at least 2037 blocks (D), with a
// management page per socket naming where each area of the image ended up.
//
//   image blocks            device blocks on each socket
//   0                       skip from 0
//   1 .. 64                 skip from 1, clamped to 64
//   65 .. 78                seven pairs P1..P7, each the first two consecutive good blocks
//   79 .. 81                a triple T of consecutive good blocks (the groups end by block 191)
//   82 .. 192               block 192 (only image block 192 may hold data)
//   193 .. 448, 449 .. 512  skip from their first block, clamped to their last
//   513 .. D - 1525         the same
//   D - 1524 + 398q         three language regions (VoicemateLayout)
//   D - 330 .. D - 1        skip from D - 330, clamped to D - 1
//
// Page 0 of image blocks 0 and 65 is each socket's management page. Image blocks 79 (address
// words, all rebased onto T + 2) and 80 (their codes) and each region's blocks 0, 1, 68 (rebased
// through the map) and 2, 3, 69 (codes) go out as per-socket copies. A socket whose groups or
// region pairs pass their room, or whose clamped block holds data, fails.
#pragma once

#include "bbm/BBMgr_Skip.h"
#include "bbm/format/VoicemateLayout.h"

class BBMgr_Voicemate2 : public BBMgr_Skip {
public:
    using BBMgr_Skip::BBMgr_Skip;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The base settings, the geometry, the management pages, the staged blocks from the image
    // (the scheme's own memory), block 65 selected.
    int Initialize() override;
    using BBMgr_Skip::BlockNumTranslate;
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override { return m_dev_blocks; }
    u32 NumBlocksReadGet() override { return NumBlocksProgGet(); }
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base operation, the pages with their fixed entries, the copies from the image.
    void NewDevicesNotify() override;
    // The base check, then per socket the groups, the regions, the entries, the codes and the
    // list; the copies rebased.
    int BadBlocksReadNotify() override;
    ~BBMgr_Voicemate2() override;

    void Store_Address_Into_Managment_Block(int socket, u32 entry, u32 block) { m_layout.StoreAddress(socket, entry, block); }
    void Store_ECC_Into_Managment_Block(int socket, u32 upperHalf, u32 code) { m_layout.StoreCode(socket, upperHalf, code); }
    static u32 tools_calculate_ecc(const u8* data, u8 n) { return VoicemateLayout::Code(data, n); }

    static constexpr u32 kMinBlocks = 2037;
    static constexpr u32 kRegions = 3;
    static constexpr u32 kGroupsEnd = 191;

protected:
    u32 RegionBase(u32 q) const { return m_dev_blocks - 1524 + VoicemateLayout::kRegionBlocks * q; }
    // The groups and region pairs of socket s and its area map; a text when they do not fit.
    std::string Place(int s);

    u32 m_GroupStart[kNumSockets][8] = {};       // P1..P7, T
    u32 m_RegionPair[kNumSockets][5][2] = {};    // A, B per region
    VoicemateLayout m_layout;
};
