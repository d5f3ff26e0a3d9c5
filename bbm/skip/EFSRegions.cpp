#include "bbm/skip/EFSRegions.h"

#include <algorithm>
#include <string>

#include "bbm/skip/SocketBlockMaps.h"
#include "include/AlgError.h"

int EFSRegions::Initialize(BadBlockMgr::KitAccess m)
{
    if (m.BaseInitialize() != 0)
        return 1;
    FlashProgAPI* const api = m.Api();
    const u32 D = m.DevBlocks();
    u32 value = 0;
    if (api->SFValueGet(m_dev_fs_start_key, &value))
        m_dev_fs_start = value;
    if (api->SFValueGet(m_img_fs_start_key, &value))
        m_img_fs_start = value;
    if (api->SFValueGet(m_boot_size_key, &value))
        m_boot_size = value;

    auto refuse = [&](const std::string& text) {
        ALG_RAISE(api, ALG_ERR_SETTING, text.c_str());
        return 1;
    };
    if (m_img_fs_start > m_dev_fs_start)
        return refuse("Device FS start is less than the Image FS start.");
    // Every map index the walks write (boot size, image FS start) is then below the device FS
    // start, and that below the device.
    if (m_dev_fs_start >= D)
        return refuse(AlgFormat("%s: device block %u lies beyond the device's last block %u", m_dev_fs_start_key,
                                m_dev_fs_start, D - 1));
    if (m_boot_size > m_dev_fs_start)
        return refuse(AlgFormat("%s: %u blocks do not fit below the device FS start %u", m_boot_size_key, m_boot_size,
                                m_dev_fs_start));
    m_fs_padding = m_dev_fs_start - m_boot_size;
    const u32 fsBlocks = FsImageBlocks(m.NumBlocksProgGet());
    if (fsBlocks > D - m_dev_fs_start)
        return refuse(AlgFormat("%s: the file-system region's %u image blocks do not fit in the %u blocks from "
                                "device block %u to the device's end",
                                m_dev_fs_start_key, fsBlocks, D - m_dev_fs_start, m_dev_fs_start));

    if (SocketBlockMaps::Allocate(api, m_blk_map, D) != 0)
        return 1;
    for (u32 b = m_boot_size; b < m_img_fs_start; ++b)
        api->SetBlockFlag(kBlockFlagProgram, b, 0);
    return 0;
}

int EFSRegions::BadBlocksReadNotify(BadBlockMgr::KitAccess m, PaddingRule rule, PaddingMap padding)
{
    int result = m.BaseBadBlocksReadNotify();
    if (result != 0)
        return result;
    const u32 D = m.DevBlocks();
    const u32 fsBlocks = FsImageBlocks(m.NumBlocksProgGet());
    for (int s = 0; s < kNumSockets; ++s) {
        const BadBlockMgr::BadBlkTable* const list = m.List(s);
        const u32 listed = list != nullptr ? m.ListedCount(s) : 0;
        u32 belowFs = 0;  // listed blocks at or below the device FS start
        bool fsStartBad = false;
        for (u32 i = 0; i < listed; ++i) {
            belowFs += list[i].blk_num <= m_dev_fs_start ? 1 : 0;
            fsStartBad = fsStartBad || list[i].blk_num == m_dev_fs_start;
        }
        const int shown = static_cast<int>(BadBlockMgr::SocketNumChange(static_cast<u32>(s) + 1));
        const char* const paddingText =
            "There are too many bad blocks before the FS start on the device need:%d blocks of padding on DUT%d \n";
        std::string msg;
        switch (rule) {
        case PADDING_FS_START_GOOD:
            if (fsStartBad)
                msg = AlgFormat("Device FS Start block is bad on DUT %d.", shown);
            else if (belowFs > m_fs_padding)
                msg = AlgFormat(paddingText, static_cast<int>(belowFs), shown);
            break;
        case PADDING_ALL_BLOCKS:
            if (listed > m_fs_padding)
                msg = AlgFormat("Reserved block array too small, need:%d blocks on DUT%d \n", static_cast<int>(listed),
                                shown);
            break;
        case PADDING_BELOW_FS_START:
            if (belowFs > m_fs_padding)
                msg = AlgFormat(paddingText, static_cast<int>(belowFs), shown);
            break;
        }
        // The file-system region's last block on this socket must lie on the device.
        if (msg.empty() && fsBlocks != 0) {
            const u64 last = m.SkipTranslateSocket(s, m_dev_fs_start + fsBlocks - 1, m_dev_fs_start);
            if (last >= D)
                msg = AlgFormat("The FS region runs past the end of the device need:%d more blocks on DUT%d \n",
                                static_cast<int>(last - D + 1), shown);
        }
        if (!msg.empty() && m.RejectSocket(s, msg.c_str()) != 0)
            result = 1;
    }
    if (result == 0)
        MapBlocks(m, padding);
    return result;
}

void EFSRegions::MapBlocks(BadBlockMgr::KitAccess m, PaddingMap padding)
{
    FlashProgAPI* const api = m.Api();
    const u32 D = m.DevBlocks();
    const u32 progBlocks = m.NumBlocksProgGet();
    for (int s = 0; s < kNumSockets; ++s) {
        u32* const map = m_blk_map[s];
        if (map == nullptr)
            continue;
        const BadBlockMgr::BadBlkTable* const list = m.List(s);
        const u32 listed = list != nullptr ? m.ListedCount(s) : 0;
        std::fill(map, map + D, SocketBlockMaps::kNoBlock);

        SocketBlockMaps::GoodBlockWalk boot(list, listed, 0);
        u32 k = 0;
        for (; k < m_boot_size; ++k)
            map[k] = boot.Next();
        // The padding image blocks: no device block, or the boot region's walk continued onto
        // the device padding; where that is used up, erasing the image block is deselected.
        for (; k < m_img_fs_start; ++k) {
            if (padding == PADDING_UNMAPPED)
                continue;
            const u32 p = boot.Next();
            if (p < m_dev_fs_start) {
                map[k] = p;
            } else {
                api->SetBlockFlag(kBlockFlagErase, k, 0);
            }
        }
        SocketBlockMaps::GoodBlockWalk fs(list, listed, m_dev_fs_start);
        for (; k < progBlocks; ++k)
            map[k] = fs.Next();
    }
}

void EFSRegions::Translate(u32 img, u32* dev, u32 devBlocks) const
{
    SocketBlockMaps::Translate(m_blk_map, devBlocks, img, dev);
}

void EFSRegions::Release(FlashProgAPI* api)
{
    SocketBlockMaps::Release(api, m_blk_map);
}
