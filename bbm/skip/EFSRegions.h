// The regions of the file-system-start (EFS) schemes and the code they share. An image is a boot
// and code area, padding and a file system: the boot region (image blocks 0 to boot size - 1)
// goes to each socket's good blocks from device block 0, the padding image blocks are never
// programmed, and the file-system region (from the image FS start) goes to the good blocks from
// the device FS start, so that the file system starts on the same device block on every socket.
// The device blocks between the boot region and the device FS start absorb the boot region's
// bad blocks. Each scheme holds one record and calls it with itself; the schemes keep their own
// class tree.
#pragma once

#include "bbm/KitAccess.h"

struct EFSRegions {
    // How a scheme judges a socket's bad blocks against the padding.
    enum PaddingRule {
        PADDING_FS_START_GOOD,  // the device FS-start block must be good; listed blocks at or below it count
        PADDING_ALL_BLOCKS,     // every listed block counts
        PADDING_BELOW_FS_START, // listed blocks at or below the device FS start count
    };
    // Where a scheme maps the padding image blocks.
    enum PaddingMap {
        PADDING_UNMAPPED,   // no device block
        PADDING_ON_DEVICE,  // on the device padding as far as it reaches, erase deselected beyond
    };

    u32 m_img_fs_start = 1023;  // first image block of the file-system region
    u32 m_dev_fs_start = 1023;  // device block of its start on every socket
    u32 m_fs_padding = 0;       // m_dev_fs_start - m_boot_size: bad blocks a socket may have below it
    u32 m_boot_size = 900;      // image blocks of the boot region
    const char* m_dev_fs_start_key = "EFS: Device Start block";
    const char* m_img_fs_start_key = "EFS: Image Start block";
    const char* m_boot_size_key = "EFS: Boot/Code Partition Size";
    u32* m_blk_map[kNumSockets] = {};  // image block -> device block, host memory

    // The scheme's Initialize: the base Initialize, the settings (refusing regions that leave
    // the device or the map), the maps, the padding deselected for programming (no commit).
    // Answers 0, or 1 after an error.
    int Initialize(BadBlockMgr::KitAccess m);

    // The scheme's BadBlocksReadNotify: the base checks (their nonzero answer returned at once),
    // each socket judged by the rule and by whether its file-system region stays on the device
    // (a failing socket is posted and failed for READ), then, unless a failure report answered
    // that no socket is left, the four maps rebuilt. Answers 1 when one did.
    int BadBlocksReadNotify(BadBlockMgr::KitAccess m, PaddingRule rule, PaddingMap padding);

    // dev[s] = map entry of image block img on each socket.
    void Translate(u32 img, u32* dev, u32 devBlocks) const;

    // Gives the maps back to the host.
    void Release(FlashProgAPI* api);

    // First image block of the file-system region: the boot region's end when the image FS start
    // lies inside the boot region.
    u32 FsFirstImageBlock() const { return m_img_fs_start > m_boot_size ? m_img_fs_start : m_boot_size; }

    // Image blocks of the file-system region among the first progBlocks.
    u32 FsImageBlocks(u32 progBlocks) const
    {
        const u32 first = FsFirstImageBlock();
        return progBlocks > first ? progBlocks - first : 0;
    }

private:
    void MapBlocks(BadBlockMgr::KitAccess m, PaddingMap padding);
};
