/*
 * Skips bad blocks from block 0 on, with its own description of where bad-block marks lie, and
 * reports sockets whose first two blocks are bad. Initialize builds the descriptor that
 * GetSpecialBBmark hands out, and the destructor frees it.
 */
#include "bbm/skip/BBMgr_EMP_SDKR2A.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "bbm/BBGeometry.h"
#include "bbm/BBSchemeFile.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

BB_SCHEME(BBMgr_EMP_SDKR2A, "EMP File System for SDKR2A", 0x92, "BBMgr_EMP_SDKR2A")

int BBMgr_EMP_SDKR2A::Initialize()
{
    if (BadBlockMgr::Initialize() != 0)
        return 1;
    // A repeated call keeps the existing descriptor; allocating again would lose the first one.
    if (m_special_bbmark != nullptr)
        return 0;
    if (BBGeometry::WidthCheck(*this, ALG_HERE, "device\tdata width specified niether 16\tnor\t8!?") != 0)
        return 1;
    // Two bytes per entry, 18 in all; the end code in the seventh entry closes the list before the
    // two unwritten ones.
    BBMarkDescriptor* const d = static_cast<BBMarkDescriptor*>(HostMemGet(kEntries * 2, ALG_HERE));
    if (d == nullptr)
        return 1;
    // The low byte of spare words 0, 1 and 5 on 8-bit and 16-bit devices alike.
    const BBMarkDescriptor written[7] = {BBMARK_LOBYTE_ANY, BBMARK_LOBYTE_ANY, BBMARK_SKIP, BBMARK_SKIP,
                                         BBMARK_SKIP,       BBMARK_LOBYTE_ANY, BBMARK_END};
    std::copy(std::begin(written), std::end(written), d);
    m_special_bbmark = d;
    return 0;
}

int BBMgr_EMP_SDKR2A::BlockNumTranslate(u32 blk, u32* dev)
{
    return SkipTranslate(blk, dev, 0, ALG_HERE);
}

int BBMgr_EMP_SDKR2A::BadBlocksReadNotify()
{
    const int base = BadBlockMgr::BadBlocksReadNotify();
    if (base != 0)
        return base;
    int result = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        const u32 listed = ListedCount(s);
        for (u32 i = 0; i < listed; ++i) {
            const u32 b = m_bad_blk_table[s][i].blk_num;
            // Only blocks 0 and 1 must be good; bad blocks further up are left to the skip
            // translation.
            if (b > 1)
                continue;
            // Sockets shown as index + 1.
            const std::string text = b == 0 ? AlgFormat("\tMBBS block of DUT%d\tis bad\n", s + 1)
                                            : AlgFormat("\tIFBS block of DUT%d\tis bad\n", s + 1);
            m_flash_api->EvtLogWrite(text.c_str());
            // The mask has one bit per socket, so index 2 gives 4. A zero return makes the result
            // 1, but the loop goes on so that the other sockets are still reported.
            if (!m_flash_api->DUTFailReport(AlgorithmTypes::READ, static_cast<u8>(1u << s), 0, 0))
                result = 1;
        }
    }
    return result;
}

BBMgr_EMP_SDKR2A::~BBMgr_EMP_SDKR2A()
{
    dbgprintf("BBMgr_EMP_SDKR2A:\tdtor\n");
    if (m_special_bbmark != nullptr)
        m_flash_api->MemFree(m_special_bbmark);
}
