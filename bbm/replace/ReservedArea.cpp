#include "bbm/replace/ReservedArea.h"

#include <string>

#include "include/AlgError.h"
#include "platform/dbg.h"

namespace {

const char* const kUnlockedStartKey = "Unlocked area: Start block";
const char* const kOsStartKey = "OS: Start block";
const char* const kOsSizeKey = "OS: Number of blocks";
const char* const kBootCodeKey = "BootCode SizeBlock";

}  // namespace

int ReservedArea::ReadReserveSize(BadBlockMgr::KitAccess m, const Style& style)
{
    if (!m.SFValueGetPrivate(kUnlockedStartKey, &m_unlocked_start_setting, ALG_HERE))
        return 1;
    u32 size = 0;
    if (!m.SFValueGetPrivate(BadBlockMgr::m_spec_func_RBA_size, &size, ALG_HERE))
        return 1;
    // The lists are sized from the replacement blocks: a smaller RBA would wrap the count.
    if (size < style.controlBlocks) {
        ALG_RAISE(m.Api(), ALG_ERR_SETTING, "RBA area is smaller than its control blocks.");
        return 1;
    }
    m_rba_size_setting = size;
    m.BlkBadMax() = size - style.controlBlocks;
    return 0;
}

int ReservedArea::ReadAreaSettings(BadBlockMgr::KitAccess m, bool osKeys)
{
    AreaKeys keys;
    keys.osKeys = osKeys;
    return ReadAreaSettings(m, keys);
}

int ReservedArea::ReadAreaSettings(BadBlockMgr::KitAccess m, const AreaKeys& keys)
{
    FlashProgAPI* api = m.Api();
    if (!m.SFValueGetPrivate(BadBlockMgr::m_spec_func_RBA_start, &m_usRBAStartNo, ALG_HERE) ||
        !m.SFValueGetPrivate(BadBlockMgr::m_spec_func_RBA_size, &m_usRBABlkAmount, ALG_HERE))
        return 1;
    if (keys.bootCodeBlocks != nullptr) {
        if (!m.SFValueGetPrivate(kBootCodeKey, keys.bootCodeBlocks, ALG_HERE))
            return 1;
        api->EvtLogWrite(AlgFormat("m_usRBAStartNo=%d, m_usRBABlkAmount=%d m_dwBootLoaderBlks = %d",
                                   static_cast<int>(m_usRBAStartNo), static_cast<int>(m_usRBABlkAmount),
                                   static_cast<int>(*keys.bootCodeBlocks))
                             .c_str());
    } else {
        api->EvtLogWrite(AlgFormat("m_usRBAStartNo=%d, m_usRBABlkAmount=%d", static_cast<int>(m_usRBAStartNo),
                                   static_cast<int>(m_usRBABlkAmount))
                             .c_str());
    }
    if (keys.ubaStartKey) {
        if (!m.SFValueGetPrivate(BadBlockMgr::m_spec_func_UBA_start, &m_usUBAStartNo, ALG_HERE))
            return 1;
        api->EvtLogWrite(AlgFormat("m_usUBAStartNo=%d", static_cast<int>(m_usUBAStartNo)).c_str());
    } else {
        m_usUBAStartNo = keys.ubaStart;
    }
    if (keys.osKeys) {
        u32 unused = 0;
        if (!m.SFValueGetPrivate(kOsStartKey, &unused, ALG_HERE) || !m.SFValueGetPrivate(kOsSizeKey, &unused, ALG_HERE))
            return 1;
    }
    return 0;
}

void ReservedArea::UnlockedAreaSet(BadBlockMgr::KitAccess m)
{
    m_UnlockedAreaStartBlk = m_unlocked_start_setting;
    m.Api()->EvtLogWrite(AlgFormat("m_UnlockedAreaStartBlk=%d", static_cast<int>(m_UnlockedAreaStartBlk)).c_str());
}

int ReservedArea::CheckLayout(BadBlockMgr::KitAccess m, u32 checks, UbaCount count)
{
    FlashProgAPI* api = m.Api();
    const u64 dev = m.DevBlocks();
    // The RBA's end without 32-bit wrap-around.
    const u64 rbaEnd = static_cast<u64>(m_usRBAStartNo) + m_usRBABlkAmount;
    const auto fails = [checks](Check c, bool failed) { return (checks & c) != 0 && failed; };

    if (fails(CHECK_IMAGE_SIZE, m.ImgBlocks() > dev)) {
        ALG_RAISE(api, ALG_ERR_SETTING, "Image blks exceed device blks");
        return 1;
    }
    if (fails(CHECK_UBA_IN_DEVICE, m_usUBAStartNo >= dev)) {
        ALG_RAISE(api, ALG_ERR_SETTING, "UBA area exceeds device size.");
        return 1;
    }
    if (fails(CHECK_RBA_IN_DEVICE, rbaEnd > dev)) {
        ALG_RAISE(api, ALG_ERR_SETTING, "RBA area exceeds device size.");
        return 1;
    }
    if (fails(CHECK_RBA_AT_END, rbaEnd != dev)) {
        ALG_RAISE(api, ALG_ERR_SETTING, "RBA area is not at the end of the device");
        return 1;
    }
    if (fails(CHECK_UBA_NOT_IN_RBA, m_usUBAStartNo >= m_usRBAStartNo && m_usUBAStartNo <= rbaEnd)) {
        ALG_RAISE(api, ALG_ERR_SETTING, "UBA start block is in RBA area.");
        return 1;
    }
    if (fails(CHECK_UNLOCKED_LOW, m_UnlockedAreaStartBlk < m_usUBAStartNo)) {
        ALG_RAISE(api, ALG_ERR_SETTING, "Start of second partition is below UBA start");
        return 1;
    }
    if (fails(CHECK_UNLOCKED_HIGH, m_UnlockedAreaStartBlk >= m_usRBAStartNo)) {
        ALG_RAISE(api, ALG_ERR_SETTING, "Start of second partition overlaps with RBA area");
        return 1;
    }

    if (count == UBA_COUNT_NONE)
        return 0;
    if (count == UBA_COUNT_IMAGE_LESS_RBA) {
        // The image's blocks before the RBA's: an image shorter than the RBA would wrap the count.
        if (m.ImgBlocks() < m_usRBABlkAmount) {
            ALG_RAISE(api, ALG_ERR_SETTING, "Image blks less than RBA blks");
            return 1;
        }
        m_usUBABlkAmount = m.ImgBlocks() - m_usRBABlkAmount;
        return 0;
    }
    // The image is laid out as if it covered the device: the blocks below the UBA and the RBA's
    // are not image blocks of the UBA. An image that does not reach past them would wrap the count.
    const u64 notInUba = m_usRBAStartNo > m_usUBAStartNo ? static_cast<u64>(m_usRBABlkAmount) + m_usUBAStartNo
                                                         : static_cast<u64>(m_usUBAStartNo);
    if (m.ImgBlocks() < notInUba) {
        ALG_RAISE(api, ALG_ERR_SETTING, "Image blks less than UBA start plus RBA blks");
        return 1;
    }
    m_usUBABlkAmount = static_cast<u32>(m.ImgBlocks() - notInUba);
    return 0;
}

void ReservedArea::SelectBlocks(BadBlockMgr::KitAccess m, u32 from, u32 to, bool erase)
{
    FlashProgAPI* api = m.Api();
    for (u32 b = from; b < to; ++b) {
        api->SetBlockFlag(1, b, 1);
        if (erase)
            api->SetBlockFlag(0, b, 1);
    }
    api->BlockFlagsCommit();
}

bool ReservedArea::IsListed(BadBlockMgr::KitAccess m, int s, u64 b)
{
    const BadBlockMgr::BadBlkTable* list = m.List(s);
    const u32 n = m.ListedCount(s);
    for (u32 i = 0; i < n; ++i)
        if (list[i].blk_num == b)
            return true;
    return false;
}

int ReservedArea::AssignReplacements(BadBlockMgr::KitAccess m, const Style& style)
{
    int result = 0;
    m_assigned_sockets = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        const u32 n = m.ListedCount(s);
        if (n > m.BlkBadMax()) {
            const std::string text = AlgFormat("Reserved block array too small, need:%d blocks on DUT%d \n",
                                               static_cast<int>(n), s + 1);
            if (m.RejectSocket(s, text.c_str()) != 0)
                result = 1;
            continue;
        }
        const auto listed = [&m, s](i64 b) { return b >= 0 && IsListed(m, s, static_cast<u64>(b)); };

        // Candidates are signed, so that running out of blocks below cannot wrap to the top.
        i64 down = static_cast<i64>(m.DevBlocks()) - 1;
        for (u32 k = 0; k < style.topBlocks; ++k) {
            while (listed(down))
                --down;
            m_top_blk[k][s] = static_cast<u32>(down);
            --down;
        }
        i64 up = m_usRBAStartNo;
        for (u32 k = 0; k < style.bottomBlocks; ++k) {
            while (listed(up))
                ++up;
            m_bottom_blk[k][s] = static_cast<u32>(up);
            ++up;
        }

        BadBlockMgr::BadBlkTable* list = m.List(s);
        for (u32 i = 0; i < n; ++i) {
            BadBlockMgr::BadBlkTable& e = list[i];
            if (e.blk_num < style.lockedStart)
                continue;
            if (e.blk_num < m_UnlockedAreaStartBlk) {
                while (listed(down))
                    --down;
                e.repl_blk = static_cast<u32>(down);
                --down;
            } else if (e.blk_num < m_usRBAStartNo || style.replaceRbaBlocks) {
                while (listed(up))
                    ++up;
                e.repl_blk = static_cast<u32>(up);
                ++up;
            } else {
                e.repl_blk = e.blk_num;
            }
        }

        // The last block taken upward has reached the last one taken downward.
        if (up - 1 >= down + 1) {
            if (style.overflowText == nullptr) {
                ALG_RAISE(m.Api(), ALG_ERR_SETUP, "RBA table overflow");
                return 1;
            }
            const std::string text = AlgFormat(style.overflowText, static_cast<int>(n), s + 1);
            if (m.RejectSocket(s, text.c_str()) != 0)
                result = 1;
            continue;
        }
        m_assigned_sockets |= 1u << s;
        if (style.printKept)
            dbgprintf(" m_first_UPCB_blk[%d] = %d m_first_LPCB_blk[%d] = %d\n", s,
                      static_cast<int>(m_bottom_blk[2][s]), s, static_cast<int>(m_top_blk[0][s]));
    }
    return result;
}

int ReservedArea::TranslateUba(BadBlockMgr::KitAccess m, u32 img, u32* dev) const
{
    u64 d = static_cast<u64>(img) + m_usUBAStartNo;
    if (m_usUBAStartNo <= m_usRBAStartNo && m_usRBAStartNo <= d)
        d += m_usRBABlkAmount;
    const u32 d32 = d > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(d);
    for (int s = 0; s < kNumSockets; ++s)
        dev[s] = d32;
    for (int s = 0; s < kNumSockets; ++s) {
        if (d >= m.DevBlocks()) {
            ALG_RAISE(m.Api(), ALG_ERR_SETTING, "effective block number exceeds device size");
            return 1;
        }
        const BadBlockMgr::BadBlkTable* list = m.List(s);
        const u32 n = m.ListedCount(s);
        for (u32 i = 0; i < n; ++i) {
            if (list[i].blk_num == d32) {
                dev[s] = list[i].repl_blk;
                break;
            }
        }
    }
    return 0;
}
