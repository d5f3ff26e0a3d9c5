/*
 * Redirects bad blocks of a boot area to spare blocks at its top, with one map per socket. Setup
 * must come first, since it picks the block counts from the geometry table and allocates the maps
 * that MapSockets fills and Translate reads. Data blocks lie below the boot size minus the
 * reserve, and the other methods all derive their limits from those two numbers.
 */
#include "bbm/skip/PANBootArea.h"

#include <new>
#include <string>

#include "frame/LM_Phapi.h"
#include "include/AlgError.h"

const PANBootArea::Row PANBootArea::kRows[3] = {
    {512, 32, 1024, 32},
    {2048, 64, 512, 32},
    {4096, 64, 256, 16},
};

int PANBootArea::Setup(FlashProgAPI* api, u32 pageSize, u32 pagesPerBlock, u32 devBlocks)
{
    const Row* row = nullptr;
    for (const Row& r : kRows)
        if (r.pageSize == pageSize && r.pagesPerBlock == pagesPerBlock)
            row = &r;
    if (row == nullptr) {
        ALG_RAISE(api, ALG_ERR_ADDRESS, "Device with these parameters is not found in table");
        return 1;
    }
    // The maps would hand out blocks the device does not have.
    if (row->bootBlocks > devBlocks) {
        ALG_RAISE(api, ALG_ERR_ADDRESS,
                  AlgFormat("Boot area of %u blocks is larger than the device's %u blocks", row->bootBlocks, devBlocks)
                      .c_str());
        return 1;
    }
    m_num_boot_blocks = row->bootBlocks;
    m_boot_reserve = row->reserve;

    Release();
    for (u32*& map : m_boot_map) {
        map = new (std::nothrow) u32[m_num_boot_blocks];
        if (map == nullptr) {
            // Frees the maps already made, so a failed setup leaves all four pointers null and
            // Translate answers kNoBlock.
            Release();
            ALG_RAISE(api, ALG_ERR_SETTING, BadBlockMgr::kNoMemoryText);
            return 1;
        }
        for (u32 j = 0; j < m_num_boot_blocks; ++j)
            map[j] = kNoBlock;
    }
    return 0;
}

void PANBootArea::FlagReserve(FlashProgAPI* api, u32 devBlocks) const
{
    for (u32 b = m_num_boot_blocks - m_boot_reserve; b < devBlocks; ++b)
        api->SetBlockFlag(kBlockFlagProgram, b, 0);
}

u32 PANBootArea::ProgBlocks(u32 imgBlocks) const
{
    // With 1024 boot blocks and a reserve of 32, blocks 0 to 991 hold data and 992 to 1023 are
    // spares.
    const u32 data = m_num_boot_blocks - m_boot_reserve;
    return imgBlocks < data ? imgBlocks : data;
}

int PANBootArea::MapSockets(FlashProgAPI* api, BadBlockMgr::BadBlkTable* const* lists, const u32* listed)
{
    const u32 boot = m_num_boot_blocks;
    const u32 data = boot - m_boot_reserve;
    const u16 active = LM_PhapiInitialized().ActiveDUTMaskGet();
    for (int s = 0; s < kNumSockets; ++s) {
        u32* const map = m_boot_map[s];
        if (map == nullptr)
            continue;
        if (!(active & (1u << s))) {
            for (u32 j = 0; j < boot; ++j)
                map[j] = kNoBlock;
            continue;
        }
        for (u32 j = 0; j < boot; ++j)
            map[j] = j;
        const BadBlockMgr::BadBlkTable* const list = lists[s];
        // The list must be ascending: bad data blocks then come before bad spares, so m numbers
        // them from 0 without holes. With 1024 boot blocks and bad blocks 5 and 1023, block 5
        // starts at candidate 1023, which is bad, and goes to 1022.
        for (u32 m = 0; m < listed[s]; ++m) {
            const u32 j = list[m].blk_num;
            if (j >= data)
                continue;
            // The m-th good block from the top: walking the list down from its last entry, each
            // bad block at or above the candidate lowers it by one.
            long long d = static_cast<long long>(boot) - 1 - m;
            for (u32 i = listed[s]; i-- > 0;) {
                const long long e = list[i].blk_num;
                if (e >= d && e < boot)
                    --d;
            }
            // The candidate has left the reserve. With 32 good spares, the 33rd bad data block (m
            // = 32) arrives at 991, which is a data block. The signed type lets the candidate fall
            // below zero without wrapping.
            if (d < static_cast<long long>(data)) {
                ALG_RAISE(api, ALG_ERR_ADDRESS, "Too many bad blocks in Device");
                return 1;
            }
            map[j] = static_cast<u32>(d);
        }
    }
    return 0;
}

int PANBootArea::Translate(FlashProgAPI* api, u32 blk, u32* dev) const
{
    if (blk >= m_num_boot_blocks) {
        ALG_RAISE(api, ALG_ERR_ADDRESS, nullptr);
        return 1;
    }
    for (int s = 0; s < kNumSockets; ++s)
        dev[s] = m_boot_map[s] != nullptr ? m_boot_map[s][blk] : kNoBlock;
    return 0;
}

void PANBootArea::Release()
{
    for (u32*& map : m_boot_map) {
        delete[] map;
        map = nullptr;
    }
}
