// What the two Voicemate2 schemes share: the per-socket area map (skip areas clamped to their last
// block, fixed runs, a block range folded onto one block), the first-good-run search, the
// management page with its address entries and line/column parity codes, the staged copies of
// the image's address and code blocks with their per-socket rebasing, and the checks that keep
// clamped or folded data from landing on a block twice.
//
// Management page (one full page per socket, 0xFF where nothing is written, numbers big-endian):
//   0..9      "Voicemate2"
//   10 + 4n   address entry n < 100 (block x main bytes of a block)
//   124..127  code of bytes 0..127 (taken with 124..127 erased)
//   128 + 4(n - 100)  entries 100..199
//   252..255  code of bytes 128..255
//   256 + 4k  the k-th bad block of the socket's list, as an address entry
//
// Staged blocks come in pairs: an address block of big-endian words (block x main bytes of a
// block + offset) and the block holding, at the same byte offsets, each word's 4-byte code. A
// pair is rebased either through the area map or onto one target block per socket.
#pragma once

#include <string>

#include "bbm/BBHostBuffer.h"
#include "bbm/BadBlockMgr.h"
#include "bbm/KitAccess.h"
#include "bbm/SocketPageBuffers.h"
#include "include/Sockets.h"

class VoicemateLayout {
public:
    static constexpr u32 kMaxAreas = 40;
    static constexpr u32 kMaxPairs = 17;
    static constexpr u32 kNoBlock = 0xFFFFFFFFu;
    static constexpr u32 kMaxListed = 200;  // entries 200.. hold the list; 400 would wrap onto 200
    static constexpr u32 kListAt = 256;

    enum AreaKind : u8 {
        AREA_SKIP,   // from + (blk - first) by skip from `from`, a result above clamp becoming clamp
        AREA_RUN,    // from + (blk - first), consecutive good blocks found beforehand
        AREA_FOLD,   // every block onto `from`; blocks other than `last` must hold no data
    };
    struct Area {
        u32 first;
        u32 last;
        u32 from;
        u32 clamp;
        AreaKind kind;
    };
    struct Pair {
        u32 addressBlock;
        u32 codeBlock;
        bool toTarget;              // onto target[s] instead of through the area map
        u32 target[kNumSockets];
    };

    // ---- the code: line/column parity of n bytes (128 or 4), as 0x00 C H L.
    static u32 Code(const u8* data, u8 n);

    // ---- set-up (Initialize)
    // Refuses (error 553, naming who) a device below minBlocks blocks, a management page too
    // small for the bad-block list, a list longer than its entries, and a device whose addresses
    // or image offsets leave 32 bits.
    static int GeometryCheck(BadBlockMgr::KitAccess m, const char* who, u32 minBlocks);
    // The pairs to stage, in order.
    void PairsSet(const Pair* pairs, u32 count);
    // Takes the management pages, the staging memory and a page buffer; fills the master copies
    // from the image (blocks past the image's end stay erased), refuses data in the fold area
    // (error 41) before any device is touched and deselects the fold's blocks but its last.
    int Prepare(BadBlockMgr::KitAccess m, const Area& fold);
    void Release();

    // ---- lists cleared (NewDevicesNotify)
    // Every management page erased with the signature; every socket's copies from the masters.
    void PagesReset();
    void CopiesReset();

    // ---- entries
    void StoreAddress(int s, u32 entry, u32 block);
    void StoreCode(int s, u32 upperHalf, u32 code);
    // The code of bytes 0..127 (upperHalf 0) or 128..255, with its own four bytes erased, stored.
    void SealHalf(int s, u32 upperHalf);
    // Entries 200.. from the socket's list.
    void StoreBadList(BadBlockMgr::KitAccess m, int s);
    u8* Page(int s) const { return m_pages[s]; }
    bool HasPages() const { return !m_pages.empty(); }

    // ---- area map
    void AreasClear(int s)
    {
        m_areaCount[s] = 0;
        m_clampBlock = kNoBlock;
    }
    void AreaAdd(int s, const Area& a);
    static bool IsBad(BadBlockMgr::KitAccess m, int s, u32 blk);
    // FGn(x): the first p >= x with p .. p + n - 1 good and below the device; kNoBlock if none.
    static u32 FirstGoodRun(BadBlockMgr::KitAccess m, int s, u32 x, u32 n);
    // Socket s's device block of image block blk (kNoBlock outside the map); clamped tells
    // whether the area's skip ran past its last block or the block folds onto another's.
    u32 Translate(BadBlockMgr::KitAccess m, int s, u32 blk, bool* clamped = nullptr) const;
    void TranslateAll(BadBlockMgr::KitAccess m, u32 blk, u32* dev) const;
    Pair& PairAt(u32 k) { return m_pair[k]; }

    // ---- language regions (398 blocks from base): two good pairs A and B, then offsets 4..67
    // by skip from B + 2 up to base + 67 and offsets 68..397 by skip from base + 68.
    static constexpr u32 kRegionBlocks = 398;
    // A = FG2(base), B = FG2(A + 2); false when the pairs do not fit below base + 68.
    static bool RegionPlace(BadBlockMgr::KitAccess m, int s, u32 base, u32* pair);
    void RegionAreas(int s, u32 base, const u32* pair);
    // Entries 100 + 6q .. 105 + 6q.
    void RegionEntries(BadBlockMgr::KitAccess m, int s, u32 q, u32 base, const u32* pair);
    // The region's address blocks (offsets 0, 1, 68) with their code blocks (2, 3, 69).
    static void RegionPairs(u32 base, Pair* out);
    // FG(x), or the device's block count when no good block is left.
    static u32 FirstGood(BadBlockMgr::KitAccess m, int s, u32 x);

    // ---- bad blocks known (BadBlocksReadNotify)
    // Fails every socket in the run with a text (placement past its room), rebases each
    // socket's copies from the image's words and fails the sockets whose clamped blocks hold
    // data. Answers 1 when no socket is left.
    int PowerUp(BadBlockMgr::KitAccess m, const std::string* failText);
    // Each socket's copies rebased from the image's words.
    void Rebase(BadBlockMgr::KitAccess m);
    // Fails socket s when an image block with data lands on its area's last block by the clamp:
    // 0 when none does, 2 when the socket failed, 1 when it was the last one.
    int ClampCheck(BadBlockMgr::KitAccess m, int s);

    // ---- page data: page 0 of the management blocks and every page of a staged block per
    // socket, the rest from the image; none on the sockets where the block lands clamped.
    int PageData(BadBlockMgr::KitAccess m, u32 mgmtBlockA, u32 mgmtBlockB, u32 blk, u32 page,
                 BadBlockMgr::DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) const;

    // Whether the image holds other bytes than 0xFF in block blk (selected blocks only).
    bool HoldsData(BadBlockMgr::KitAccess m, u32 blk) const;

private:
    int Staged(u32 blk) const;
    u8* Slot(int copy, u32 k) const { return m_stage[copy].get() + static_cast<size_t>(k) * m_blockBytes; }

    Pair m_pair[kMaxPairs] = {};
    u32 m_pairCount = 0;
    u32 m_blockBytes = 0;     // B: main and spare bytes of a block
    u32 m_mainBlockBytes = 0; // M: main bytes of a block
    u32 m_pageBytes = 0;
    u32 m_imageBlocks = 0;    // blocks the image reaches
    Area m_area[kNumSockets][kMaxAreas] = {};
    u32 m_areaCount[kNumSockets] = {0, 0, 0, 0};
    SocketPageBuffers m_pages;
    BBHostBuffer m_stage[1 + kNumSockets];  // the masters, then each socket's copies
    BBHostBuffer m_scan;                    // one page of the image, for the data checks
    // The sockets on which the last block asked for lands clamped.
    mutable u32 m_clampBlock = kNoBlock;
    mutable u8 m_clampMask = 0;
};
