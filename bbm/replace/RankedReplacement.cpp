#include "bbm/replace/RankedReplacement.h"

#include <string>

#include "include/AlgError.h"

int RankedReplacement::Place(BadBlockMgr::KitAccess m, u32 blocks, u32 top, const char* text, u16 line,
                             const char* file)
{
    if (top > m.DevBlocks() || blocks >= top) {
        AlgRaise(m.Api(), ALG_ERR_SETTING, line, file, text);
        return 1;
    }
    m_blocks = blocks;
    m_top = top;
    return 0;
}

void RankedReplacement::DeselectArea(BadBlockMgr::KitAccess m) const
{
    FlashProgAPI* api = m.Api();
    const u32 from = ImageEnd();
    for (u32 b = from; b - from < m_blocks; ++b)
        api->SetBlockFlag(1, b, 0);
    api->BlockFlagsCommit();
}

u32 RankedReplacement::ProgBlocks(BadBlockMgr::KitAccess m) const
{
    const u32 end = ImageEnd();
    return m.ImgBlocks() < end ? m.ImgBlocks() : end;
}

int RankedReplacement::Assign(BadBlockMgr::KitAccess m)
{
    int result = 0;
    for (int s = 0; s < kNumSockets; ++s) {
        m_assigned[s] = 0;
        m_accepted[s] = false;
        BadBlockMgr::BadBlkTable* list = m.List(s);
        const u32 n = m.ListedCount(s);
        // Listed blocks in [from, m_top).
        const auto listedFrom = [list, n, this](i64 from) {
            u32 count = 0;
            for (u32 i = 0; i < n; ++i)
                count += list[i].blk_num >= from && list[i].blk_num < m_top;
            return count;
        };
        // Every listed block takes a good block of the area: beyond them the ranks would reach
        // below the area start, into the image.
        const u32 good = m_blocks - listedFrom(Start());
        if (n > m_blocks || n > good) {
            const u32 allowed = n > m_blocks ? m_blocks : good;
            const std::string text = AlgFormat(kTooManyText, static_cast<int>(n),
                                               static_cast<int>(BadBlockMgr::SocketNumChange(s + 1)),
                                               static_cast<int>(allowed));
            if (m.RejectSocket(s, text.c_str()) != 0)
                result = 1;
            continue;
        }
        for (u32 i = 0; i < n; ++i) {
            u32 rank = 0;
            for (u32 j = 0; j < n; ++j)
                rank += list[j].blk_num <= list[i].blk_num;
            // The largest c with rank good blocks in [c, top): c = top - rank - listed in [c, top).
            i64 c = static_cast<i64>(m_top) - rank;
            for (;;) {
                const i64 next = static_cast<i64>(m_top) - rank - listedFrom(c);
                if (next == c)
                    break;
                c = next;
            }
            list[i].repl_blk = static_cast<u32>(c);
        }
        m_assigned[s] = n;
        m_accepted[s] = true;
    }
    return result;
}

int RankedReplacement::Translate(BadBlockMgr::KitAccess m, u32 img, u32* dev, u16 line, const char* file) const
{
    for (int s = 0; s < kNumSockets; ++s) {
        dev[s] = img;
        const BadBlockMgr::BadBlkTable* list = m.List(s);
        for (u32 i = 0; i < m_assigned[s]; ++i)
            if (list[i].blk_num == img) {
                dev[s] = list[i].repl_blk;
                break;
            }
        if (dev[s] >= m.DevBlocks()) {
            AlgRaise(m.Api(), ALG_ERR_ADDRESS, line, file, nullptr);
            return 1;
        }
    }
    return 0;
}
