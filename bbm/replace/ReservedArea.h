// The reserved-area layout of the replacement-area schemes and the code they share. The device is
// split into a user block area (UBA), which receives the image, and a reserved block area (RBA)
// at the device's end, which holds the scheme's control blocks and the blocks that replace bad
// blocks of the UBA:
//
//   0 .. UBA start - 1                  not addressed (no image block maps there)
//   UBA start .. unlocked start - 1     locked area (first partition)
//   unlocked start .. RBA start - 1     unlocked area (second partition)
//   RBA start .. device blocks - 1      control blocks and replacement blocks, per socket
//
// Each scheme holds one record and calls the steps it needs: the layout settings, the layout
// checks, the number of image blocks in the UBA, the block selection, the replacement
// assignment after each bad-block read and the translation of image blocks.
#pragma once

#include "bbm/KitAccess.h"

struct ReservedArea {
    static constexpr u32 kMaxTopBlocks = 2;
    static constexpr u32 kMaxBottomBlocks = 4;
    // What the unlocked-area start holds before its setting is read.
    static constexpr u32 kUnlockedStartPreset = 13;

    // How a scheme keeps its control blocks and replaces its bad blocks.
    struct Style {
        u32 controlBlocks;  // RBA blocks that replace nothing: m_blk_bad_max = RBA size - this
        u32 topBlocks;      // good blocks kept per socket from the device's top down (1..2)
        u32 bottomBlocks;   // good blocks kept per socket from the RBA start up (0..4)
        u32 lockedStart;    // bad blocks below it get no replacement (0: every block gets one)
        // NULL: a socket whose two directions meet ends the run with error 552 "RBA table
        // overflow". Otherwise the socket is failed with this event-log line (bad-block count,
        // socket index + 1).
        const char* overflowText;
        // Prints each assigned socket's third bottom block and first top block to the debug
        // printer (" m_first_UPCB_blk[%d] = %d m_first_LPCB_blk[%d] = %d\n").
        bool printKept;
        // Listed RBA blocks take a replacement too, upward like the unlocked area's (false: they
        // stand for themselves). With no top blocks kept, the upward walk then meets the
        // device's end instead of the top blocks.
        bool replaceRbaBlocks = false;
    };

    // Layout checks, run in this order; a scheme names the ones it runs.
    enum Check : u32 {
        CHECK_IMAGE_SIZE = 1u << 0,      // "Image blks exceed device blks"
        CHECK_UBA_IN_DEVICE = 1u << 1,   // "UBA area exceeds device size."
        CHECK_RBA_IN_DEVICE = 1u << 2,   // "RBA area exceeds device size."
        CHECK_RBA_AT_END = 1u << 3,      // "RBA area is not at the end of the device"
        CHECK_UBA_NOT_IN_RBA = 1u << 4,  // "UBA start block is in RBA area."
        CHECK_UNLOCKED_LOW = 1u << 5,    // "Start of second partition is below UBA start"
        CHECK_UNLOCKED_HIGH = 1u << 6,   // "Start of second partition overlaps with RBA area"
        CHECKS_ALL = 0x7F,
    };

    // How CheckLayout counts the image blocks of the UBA (m_usUBABlkAmount), each formula
    // guarded against wrapping below zero.
    enum UbaCount : u32 {
        // The image blocks beyond the UBA start and the RBA (the UBA start alone when the RBA
        // lies below it).
        UBA_COUNT_BEYOND_START_AND_RBA,
        // The image blocks less the RBA's.
        UBA_COUNT_IMAGE_LESS_RBA,
        // No count: the scheme sizes its image itself (m_usUBABlkAmount is left as it is).
        UBA_COUNT_NONE,
    };

    // What ReadAreaSettings reads besides the RBA start and size.
    struct AreaKeys {
        // "UBA area: Start block", posted; false: the UBA starts at ubaStart, nothing posted.
        bool ubaStartKey = true;
        u32 ubaStart = 0;
        // "OS: Start block" and "OS: Number of blocks", whose values are not used.
        bool osKeys = false;
        // Non-NULL: "BootCode SizeBlock" into it after the RBA keys, posted on the RBA's line.
        u32* bootCodeBlocks = nullptr;
    };

    // ---- Layout (set in Initialize only)
    u32 m_usRBAStartNo = 0;
    u32 m_usRBABlkAmount = 0;
    u32 m_usUBAStartNo = 0;
    u32 m_UnlockedAreaStartBlk = 0;
    // Image blocks placed in the UBA; the image's blocks after them are the control blocks.
    u32 m_usUBABlkAmount = 0;
    // "Unlocked area: Start block" until it is taken as the unlocked area's start.
    u32 m_unlocked_start_setting = kUnlockedStartPreset;
    // "RBA area: Number of blocks" as ReadReserveSize read it.
    u32 m_rba_size_setting = 0;

    // ---- Kept blocks per socket, found by AssignReplacements: top[k] the k-th good block from
    // the device's top down, bottom[k] the k-th good block from the RBA start up.
    u32 m_top_blk[kMaxTopBlocks][kNumSockets] = {};
    u32 m_bottom_blk[kMaxBottomBlocks][kNumSockets] = {};
    // Bit s set when the last AssignReplacements gave socket s its kept blocks and replacements
    // without failing it.
    u32 m_assigned_sockets = 0;

    // Reads "Unlocked area: Start block" and "RBA area: Number of blocks" and sets m_blk_bad_max
    // to the RBA's replacement blocks (before the base Initialize sizes the lists); an RBA
    // smaller than the control blocks is refused with error 553. Answers 0, or 1 after an error.
    int ReadReserveSize(BadBlockMgr::KitAccess m, const Style& style);
    // Reads "RBA area: Start block", "RBA area: Number of blocks" and "UBA area: Start block",
    // posting the layout to the event log, then (osKeys) "OS: Start block" and "OS: Number of
    // blocks", whose values are not used. Answers 0, or 1 after an error.
    int ReadAreaSettings(BadBlockMgr::KitAccess m, bool osKeys);
    // The same with the keys named: the RBA start and size, then "BootCode SizeBlock" (posted
    // with them on one line), the UBA start and the OS keys as keys says.
    int ReadAreaSettings(BadBlockMgr::KitAccess m, const AreaKeys& keys);
    // The unlocked area's start from its setting, posted to the event log.
    void UnlockedAreaSet(BadBlockMgr::KitAccess m);
    // The named checks in table order, error 553 with the check's text for the first that fails;
    // then m_usUBABlkAmount by the count's formula, refusing with error 553 an image the formula
    // would wrap for (one that does not reach past the UBA start and the RBA, or past the RBA's
    // blocks). Answers 0, or 1 after an error.
    int CheckLayout(BadBlockMgr::KitAccess m, u32 checks, UbaCount count = UBA_COUNT_BEYOND_START_AND_RBA);
    // Program (and, with erase, erase) selected for blocks from .. to - 1, then one commit.
    static void SelectBlocks(BadBlockMgr::KitAccess m, u32 from, u32 to, bool erase = true);

    // Per socket: the kept blocks and a replacement for each listed bad block (repl_blk):
    // locked-area blocks (and any below the UBA) from below the top blocks downward, the first
    // bad block the highest free block; unlocked-area blocks from above the bottom blocks upward;
    // bad RBA blocks themselves (or, with replaceRbaBlocks, upward). Candidates skip the socket's
    // listed blocks. A list longer than
    // m_blk_bad_max fails its socket ("Reserved block array too small, ..."). Answers 1 when a
    // failure report left no socket, else 0.
    int AssignReplacements(BadBlockMgr::KitAccess m, const Style& style);

    // Device blocks of UBA image block img (img < m_usUBABlkAmount) on each socket: a listed
    // block goes to its replacement. Error 553 "effective block number exceeds device size" for
    // a block beyond the device. Answers 0, or 1 after an error.
    int TranslateUba(BadBlockMgr::KitAccess m, u32 img, u32* dev) const;

    // Whether socket s's list names block b.
    static bool IsListed(BadBlockMgr::KitAccess m, int s, u64 b);
};
