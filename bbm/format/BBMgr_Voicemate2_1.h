// "Voicemate2" for images with 4 or 5 language regions ("Voicemate2 - language cnt" L): the
// management page of the model with its own area map, on at least 449 + 398 L blocks (D; the
// regions start at R = D - 398 L and end the device).
//
//   image blocks            device blocks on each socket
//   0, 1 .. 64              as the model
//   65                      S0, the first good block from 65
//   66 .. 79                seven pairs P1..P7 of consecutive good blocks
//   80 .. 83, 84 .. 87      quads Q1 and Q2 (the groups end by block 127)
//   88 .. 128               block 128 (only image block 128 may hold data)
//   129 .. 384, 385 .. 448  skip from their first block, clamped to their last
//   449 .. R - 1            the same
//   R + 398q                the language regions (VoicemateLayout)
//
// Image blocks 80 and 84 (address words rebased onto Q1 + 2 and Q2 + 2) with their codes in 81
// and 85, and each region's address and code blocks, go out as per-socket copies.
#pragma once

#include "bbm/BBMgr_Skip.h"
#include "bbm/format/VoicemateLayout.h"

class BBMgr_Voicemate2_1 : public BBMgr_Skip {
public:
    using BBMgr_Skip::BBMgr_Skip;
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // As the model, with the language count read and checked first.
    int Initialize() override;
    using BBMgr_Skip::BlockNumTranslate;
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override { return m_dev_blocks; }
    u32 NumBlocksReadGet() override { return NumBlocksProgGet(); }
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    void NewDevicesNotify() override;
    int BadBlocksReadNotify() override;
    ~BBMgr_Voicemate2_1() override;

    void Store_Address_Into_Managment_Block(int socket, u32 entry, u32 block) { m_layout.StoreAddress(socket, entry, block); }
    void Store_ECC_Into_Managment_Block(int socket, u32 upperHalf, u32 code) { m_layout.StoreCode(socket, upperHalf, code); }
    static u32 tools_calculate_ecc(const u8* data, u8 n) { return VoicemateLayout::Code(data, n); }

    static constexpr const char* kLanguageKey = "Voicemate2 - language cnt";
    static constexpr u32 kGroupsEnd = 127;

protected:
    u32 RegionBase(u32 q) const { return m_dev_blocks - VoicemateLayout::kRegionBlocks * (m_LanguageCnt - q); }
    std::string Place(int s);

    u32 m_GroupStart[kNumSockets][10] = {};     // S0, P1..P7, Q1, Q2
    u32 m_RegionPair[kNumSockets][6][2] = {};
    u32 m_LanguageCnt = 4;
    VoicemateLayout m_layout;
};
