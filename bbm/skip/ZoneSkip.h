// What the "1000 Logical Block Skip" schemes share. The device is divided into zones of 1024
// blocks, each holding 1000 image blocks and 24 blocks of reserve; an image block goes to a good
// block of its own zone, so that a bad block shifts only the rest of its zone. The schemes differ
// in how image blocks are numbered into zones and in each zone's budget of bad blocks.
#pragma once

#include "bbm/KitAccess.h"
#include "bbm/skip/SkipSchemeRules.h"

struct ZoneSkip {
    static constexpr u32 kZoneBlocks = 1024;
    static constexpr u32 kZoneImageBlocks = 1000;
    static constexpr u32 kZoneReserve = kZoneBlocks - kZoneImageBlocks;
    // Bad blocks a zone can hold before its image blocks leave it.
    static constexpr u32 kZoneBudget = kZoneReserve;

    // Whole zones of a device.
    static u16 ZoneCount(u32 devBlocks) { return static_cast<u16>(devBlocks / kZoneBlocks); }

    // min(image blocks, device blocks - the zones' reserve + extra), unsigned.
    static u32 ImageBlocks(u32 imgBlocks, u32 devBlocks, u32 zones, u32 extra)
    {
        const u32 room = devBlocks - kZoneReserve * zones + extra;
        return imgBlocks < room ? imgBlocks : room;
    }

    // The scheme's Initialize: error 553 on a device without a whole zone (zones = 0), else the
    // base Initialize.
    static int Initialize(BadBlockMgr::KitAccess m, u32 zones);

    // The base checks (their nonzero answer returned at once), then each socket's zones in
    // order: at the first holding more listed bad blocks than the budget, the socket is posted
    // ("Too many bad blocks in DUT<index + 1> (Zone <z>: <count> blks)") and failed for READ.
    // Answers 1 when a failure report answered that no socket is left.
    static int BadBlocksReadNotify(BadBlockMgr::KitAccess m, u32 zones, u32 budget);

    // dev[s] = device block of the image block whose first candidate in zone z is `candidate`,
    // moved past the socket's listed bad blocks from the zone's start; error 40 when that lies
    // past the device on a socket in the run (a socket whose zone budget failed it is out).
    static int Translate(BadBlockMgr::KitAccess m, u32 zone, u32 candidate, u32* dev, u16 line, const char* file)
    {
        return SkipSchemeRules::SkipTranslateInRun(m, candidate, dev, zone * kZoneBlocks, line, file);
    }
};
