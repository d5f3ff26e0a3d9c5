// "Samsung PocketMory Filesystem": the layout a PocketMory file system expects on a fresh device,
// seven partitions (block numbers relative to the bank, one bank):
//   1  blocks keep their positions
//   2  TOC: its first image block on the first good block of the partition
//   3  packed in pairs of good blocks
//   4  two-block units, bad blocks replaced from partition 6
//   5  context blocks: the VFL context record in page 0 of its first image block, on the first
//      good block pair; page 126 of image block 0 carries the four pair-status bytes
//   6  VFS reserved area: the replacements of partitions 4 and 7
//   7  two-block units, bad blocks replaced from partition 6; its End is the image's last block
// Pads between the partitions are not programmed. Every page the scheme writes itself carries,
// on 2048- and 4096-byte pages, a 7-byte BCH code per 512-byte sector and one over the spare
// fields (MakeSpareData).
#pragma once

#include "bbm/BBHostBuffer.h"
#include "bbm/BadBlockMgr.h"

class BBMgr_SAMSUNG_Pocketmory : public BadBlockMgr {
public:
    BBMgr_SAMSUNG_Pocketmory(const BB_SCHEME_PARAMS& p, u32 bbmarkOffset);
    static BadBlockMgr* Construct(BB_SCHEME_PARAMS* params);

    // The 28 settings and their checks, the pads deselected, the maps, contexts and page buffers.
    int Initialize() override;
    // The socket's block map.
    int BlockNumTranslate(u32 blk, u32* dev) override;
    u32 NumBlocksProgGet() override;
    u32 NumBlocksReadGet() override;
    // The status page and the context page per socket; erased image pages are not programmed.
    int PageDataGet(u32 blk, u32 page, DATA_MODE_E& mode, u8** buf, ImagePageInfo& info) override;
    // The base checks, the system block of every socket, then MapBlocks; 1 when a failure report
    // left no socket.
    int BadBlocksReadNotify() override;
    ~BBMgr_SAMSUNG_Pocketmory() override;

    // Socket s's context record.
    void MakeVFLCxtLs(int s);
    // Every socket's context and block map; sockets of `failed` are mapped but not reported
    // again. Answers 1 when a failure report left no socket.
    int MapBlocks(const bool* failed);
    // The spare fields and codes of a page whose main area is `main` (flag: context page).
    void MakeSpareData(const u8* main, u8* spare, u8 flag) const;
    // The 7-byte code of data[0..len-1].
    static void enc_reg(int len, const u8* data, u8* code7);
    // 1 when the device block is not in socket s's list, 0 when it is.
    int CheckInitialBad(u32 block, u32 socket) const;

    static constexpr u32 kPartitions = 7;
    static constexpr u32 kContextBytes = 2012;
    static constexpr u32 kListEntries = 800;
    static constexpr u32 kStatusPage = 126;
    // Context record offsets.
    static constexpr u32 kCxtPointer = 140;
    static constexpr u32 kCxtBadCount = 144;
    static constexpr u32 kCxtHalfCount = 150;
    static constexpr u32 kCxtList = 152;
    static constexpr u32 kCxtBitmap = 1752;
    static constexpr u32 kCxtStatus = 2008;

protected:
    // Partition N (1..7) settings.
    u32 Start(u32 n) const { return m_dwPartStart[n - 1]; }
    u32 End(u32 n) const { return m_dwPartEnd[n - 1]; }
    u32 Length(u32 n) const { return m_dwPartLength[n - 1]; }
    bool Bad(int s, u32 block) const { return CheckInitialBad(block, static_cast<u32>(s)) == 0; }
    // Bad blocks n of partitions 4 or 7 in [from, to): listed in the next free slot, bit cleared.
    void ListReplaced(u8* cxt, int s, u32 from, u32 to, u32& slot, u32& count) const;
    // Partition 4 or 7 as two-block units; false when a data block found no replacement in
    // partition 6.
    bool MapUnits(int s, u32 start, u32 length);
    void MapSet(int s, u32 img, u32 dev);
    // Whether any page of image block img holds data (not all 0xFF).
    bool HoldsData(u32 img);
    // Erased programmed image blocks on socket s's bad blocks get no device block; answers the
    // first one holding data, or m_img_blocks.
    u32 BadPlacements(int s);
    // The first device block on which two programmed image blocks that both hold data land on
    // socket s, or m_dev_blocks.
    u32 Collision(int s);
    u8* Context(int s) const { return m_pVflCxt[s][0]; }

    u32 m_dwPad[kPartitions] = {};
    u32* m_pBlockMap[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
    u8* m_pPageBuf[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
    BBHostBuffer m_pBlankPage;
    BBHostBuffer m_pUse;  // per device block: whether it is bad, then the programmed image block found on it first
    u32 m_dwPartStart[kPartitions] = {};
    u32 m_dwPartEnd[kPartitions] = {};
    u32 m_dwPartLength[kPartitions] = {};
    u32 m_dwPartOption[kPartitions] = {};
    u8* m_pVflCxt[kNumSockets][4] = {};
    u32 m_dwBankStart[4] = {};
    u32 m_dwStart[4] = {};
    u32 m_dwTotBankNum = 1;
    u32 m_dwStep = 1;  // a: the context build's step over partition 5
};
