// Bad-block mark descriptors of the NAND algorithm and their evaluation, against the devices
// during the bad-block scan and against image pages before they are programmed.
//
// Entry k of a descriptor stands for spare word k; both evaluations count entries from spare
// word 0, walk no further than the spare words present, and take a descriptor without a
// deciding code (1 to 6) as "good". A 16-bit word is its first byte << 8 | its second byte: the
// high byte is the first byte in memory, the low byte the second. An 8-bit device's word is one
// byte, and every code looks at that byte.
#include "nand/StdNand.h"
#include "nand/StdNandDefs.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

#include "include/AlgError.h"
#include "include/ByteOrder.h"
#include "platform/bus.h"

namespace {

using namespace stdnand;


bool IsAny(u16 code)
{
    return code == BBMARK_WORD_ANY || code == BBMARK_LOBYTE_ANY || code == BBMARK_HIBYTE_ANY;
}

bool IsAll(u16 code)
{
    return code == BBMARK_WORD_ALL || code == BBMARK_LOBYTE_ALL || code == BBMARK_HIBYTE_ALL;
}

}  // namespace

// Spare word 0 must read erased; the other position entries are not part of the mark.
BBMarkDescriptor default_BBmark_16bitsmallpage[DEFAULT_BBMARK_POSITIONS + 1] = {
    BBMARK_WORD_ALL, BBMARK_SKIP, BBMARK_SKIP, BBMARK_SKIP, BBMARK_SKIP, BBMARK_SKIP, BBMARK_END,
};

namespace {
// The default table as the module is loaded with it (taken before any setting changes it).
const std::array<BBMarkDescriptor, DEFAULT_BBMARK_POSITIONS + 1> kDefaultBBmarkAtLoad = [] {
    std::array<BBMarkDescriptor, DEFAULT_BBMARK_POSITIONS + 1> table{};
    std::copy(std::begin(default_BBmark_16bitsmallpage), std::end(default_BBmark_16bitsmallpage), table.begin());
    return table;
}();
}  // namespace

void StdNand::StaticInit()
{
    std::copy(kDefaultBBmarkAtLoad.begin(), kDefaultBBmarkAtLoad.end(), default_BBmark_16bitsmallpage);
    s_FreePagesLastBlock = 0;
}

u16* StdNand::MarkDescriptorGet()
{
    const bool askHost = m_bUse8BitBadBlockMarking && m_flash_api != nullptr;
    return MarkDescriptorGet(askHost ? m_flash_api->ParamValueGet(kJobByteOrder) : 0);
}

u16* StdNand::MarkDescriptorGet(int byteOrder)
{
    if (m_bb_mgr_p != nullptr && m_bb_mgr_p->HasSpecialBBmark() != 0)
        return m_bb_mgr_p->GetSpecialBBmark();
    if (m_DataWidth == 16 && m_MainWords < kSmallPageMainWords)
        return DefaultMarkTableGet(byteOrder);
    return nullptr;
}

u16* StdNand::DefaultMarkTableGet(int byteOrder)
{
    u16* const table = default_BBmark_16bitsmallpage;
    // The settings leave one deciding entry in the table: the first ANY or ALL code.
    u32 at = DEFAULT_BBMARK_POSITIONS;
    for (u32 k = 0; k < DEFAULT_BBMARK_POSITIONS && table[k] != BBMARK_END; ++k) {
        if (IsAny(table[k]) || IsAll(table[k])) {
            at = k;
            break;
        }
    }
    // Initialize refuses a position the table cannot hold.
    const u32 position = m_BadBlkmarkOffset;
    if (at == DEFAULT_BBMARK_POSITIONS || position >= DEFAULT_BBMARK_POSITIONS)
        return table;
    u16 code = table[at];
    if (m_bUse8BitBadBlockMarking) {
        const bool firstByte = byteOrder == 0;
        if (IsAll(code))
            code = firstByte ? BBMARK_HIBYTE_ALL : BBMARK_LOBYTE_ALL;
        else
            code = firstByte ? BBMARK_HIBYTE_ANY : BBMARK_LOBYTE_ANY;
    }
    if (position == at && code == table[at])
        return table;
    // The shape "BB: mark position" gives the table: the one entry, the end after all 32.
    for (u32 k = 0; k < DEFAULT_BBMARK_POSITIONS; ++k)
        m_MarkTable[k] = BBMARK_SKIP;
    m_MarkTable[DEFAULT_BBMARK_POSITIONS] = BBMARK_END;
    m_MarkTable[position] = code;
    return m_MarkTable;
}

u16 StdNand::SpecialBBmarkCompare(u16* descriptor, u16* markWords)
{
    const u16 savedMask = bus::rd16(m_bbmark_comp_addr);
    bool inverted = false;
    u32 value = 0;
    if (m_flash_api->SFValueGet("Bad Block Flag Type", &value) && value != 0) {
        u32 flag = 0;
        if (!m_flash_api->SFValueGet("Special BB flag", &flag)) {
            m_flash_api->ErrorRaise(ALG_ERR_SETUP, ALG_HERE, "Cannot find Special BB mark");
            return 0;
        }
        // Bad blocks carry the flag value: the sockets reading it are the bad ones.
        bus::wr16(m_compare_addr, static_cast<u16>(flag));
        inverted = true;
    }
    const u16 hostActive = inverted ? HostActiveSockets() : 0xF;
    const bool x8 = m_DataWidth == 8;

    u16 result = 0;
    bool decided = false;
    bool reachedEnd = false;
    // Sockets whose mark word is latched: the read-back registers hold the last word read only.
    u16 latched = 0;
    // One read per entry, spare word k for entry k; the walk ends at the end code or with the
    // spare area.
    for (u32 k = 0; descriptor != nullptr && k < m_SpareWords; ++k) {
        const u16 code = descriptor[k];
        u16 mask = 0;
        switch (code) {
        case BBMARK_WORD_ANY:
        case BBMARK_WORD_ALL: mask = x8 ? 0xFF00 : 0x0000; break;
        case BBMARK_LOBYTE_ANY:
        case BBMARK_LOBYTE_ALL: mask = 0xFF00; break;
        case BBMARK_HIBYTE_ANY:
        case BBMARK_HIBYTE_ALL: mask = x8 ? 0xFF00 : 0x00FF; break;
        default: break;
        }
        const bool deciding = IsAny(code) || IsAll(code);
        if (deciding)
            bus::wr16(m_bbmark_comp_addr, mask);
        u16 v = static_cast<u16>(DataPortRead() & 0xF);
        if (!deciding) {
            if (code == BBMARK_END) {
                reachedEnd = true;
                if (decided && inverted)
                    result &= hostActive;
                break;
            }
            if (decided && inverted)
                result &= hostActive;
            continue;
        }
        if (inverted)
            v = static_cast<u16>(~v & 0xF);
        const u16 fresh = static_cast<u16>(v & ~latched);
        if (markWords != nullptr && fresh != 0) {
            u16 values[4];
            GetDutsValue(values);
            for (int s = 0; s < 4; ++s)
                if (fresh & (1u << s))
                    markWords[s] = values[s];
            latched = static_cast<u16>(latched | fresh);
        }
        if (!decided) {
            decided = true;
            result = v;
            if (IsAny(code) && result == 0)
                break;
            continue;
        }
        if (IsAny(code))
            result &= v;
        else
            result |= v;
        if (inverted)
            result &= hostActive;
        if (IsAny(code) && result == 0)
            break;
    }
    bus::wr16(m_bbmark_comp_addr, savedMask);
    if (reachedEnd)
        bus::wr16(m_compare_addr, 0xFFFF);
    if (!decided)
        return 0;
    return static_cast<u16>(inverted ? result & hostActive : result);
}

bool StdNand::ImageMarkIsBad(const u16* descriptor, const u8* spare, u32 spareWords, bool x16, u32* index)
{
    if (descriptor[0] == BBMARK_END) {
        // A descriptor that is only its end code refuses every page.
        *index = 0;
        return true;
    }
    enum { UNDECIDED, GOOD, BAD } state = UNDECIDED;
    bool anySeen = false;
    bool allSeen = false;
    // The walk stops at the deciding entry, before the end code, or at the last spare word;
    // *index is the last entry looked at.
    *index = 0;
    for (u32 k = 0; k < spareWords && descriptor[k] != BBMARK_END; ++k) {
        *index = k;
        const u16 code = descriptor[k];
        const u8 first = x16 ? spare[2 * k] : spare[k];
        const u8 second = x16 ? spare[2 * k + 1] : spare[k];
        const bool wordErased = first == 0xFF && second == 0xFF;
        switch (code) {
        case BBMARK_WORD_ANY: anySeen = true; if (wordErased) state = GOOD; break;
        case BBMARK_WORD_ALL: allSeen = true; if (!wordErased) state = BAD; break;
        case BBMARK_LOBYTE_ANY: anySeen = true; if (second == 0xFF) state = GOOD; break;
        case BBMARK_LOBYTE_ALL: allSeen = true; if (second != 0xFF) state = BAD; break;
        case BBMARK_HIBYTE_ANY: anySeen = true; if (first == 0xFF) state = GOOD; break;
        case BBMARK_HIBYTE_ALL: allSeen = true; if (first != 0xFF) state = BAD; break;
        default: break;
        }
        if (state != UNDECIDED)
            break;
    }
    if (state != UNDECIDED)
        return state == BAD;
    // Undecided: every ALL position read erased, or no ANY position did.
    if (allSeen)
        return false;
    return anySeen;
}

void StdNand::CheckImageBadBlkmark(u32 words, u8** pages, BadBlockMgr::DATA_MODE_E mode, u32 block, u32 page,
                                   u16* descriptor)
{
    if (m_bImageMarksChecked || words <= m_MainWords || pages == nullptr)
        return;
    const u32 wordBytes = m_DataWidth / 8;
    const u32 spareWords = (words - m_MainWords) < m_SpareWords ? words - m_MainWords : m_SpareWords;
    const bool x16 = m_DataWidth == 16;
    char text[160];

    const int first = mode == BadBlockMgr::DATA_MODE_PER_DUT ? 0 : 3;
    for (int s = first; s < 4; ++s) {
        if (pages[s] == nullptr)
            continue;
        const u8* spare = pages[s] + m_MainWords * wordBytes;
        if (descriptor != nullptr) {
            u32 index = 0;
            if (!ImageMarkIsBad(descriptor, spare, spareWords, x16, &index))
                continue;
            if (mode == BadBlockMgr::DATA_MODE_PER_DUT)
                std::snprintf(text, sizeof text,
                              "Datafile has invalid bad block mark: blk=%d, page=%d skt=%d BBmark != NULL i =  %d\n",
                              static_cast<int>(block), static_cast<int>(page), s, static_cast<int>(index));
            else
                std::snprintf(text, sizeof text,
                              "Datafile has invalid bad block mark: blk=%d, page=%d BBmark != NULL i =  %d\n",
                              static_cast<int>(block), static_cast<int>(page), static_cast<int>(index));
            m_flash_api->EvtLogWrite(text);
            m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, text);
            return;
        }

        bool bad = false;
        u32 adjusted = 0;
        if (m_DataWidth == 8) {
            bad = m_BadBlkmarkOffset < spareWords && spare[m_BadBlkmarkOffset] != 0xFF;
        } else if (x16 && !m_bUse8BitBadBlockMarking) {
            if (m_BadBlkmarkOffset < spareWords) {
                const u16 w = LoadBE16(spare + 2 * m_BadBlkmarkOffset);
                bad = static_cast<u16>(w | m_BBMarkCompMask) != 0xFFFF;
            }
        } else if (x16) {
            adjusted = 2u * m_BadBlkmarkOffset + (m_flash_api->ParamValueGet(kJobByteOrder) == 0 ? 0 : 1);
            bad = adjusted < 2 * spareWords && spare[adjusted] != 0xFF;
        }
        if (!bad)
            continue;
        std::snprintf(text, sizeof text, "Datafile has invalid bad block mark: blk=%d, page=%d\n",
                      static_cast<int>(block), static_cast<int>(page));
        m_flash_api->EvtLogWrite(text);
        std::snprintf(text, sizeof text,
                      "m_DataWidth = %d, m_bUse8BitBadBlockMarking = %d, adjustedBBMarkOffset = %d, "
                      "m_BadBlkmarkOffset = %d\n",
                      m_DataWidth, m_bUse8BitBadBlockMarking ? 1 : 0, static_cast<int>(adjusted), m_BadBlkmarkOffset);
        m_flash_api->EvtLogWrite(text);
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, text);
        return;
    }
}
