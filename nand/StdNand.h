// StdNand: the NAND algorithm object the host drives for every operation on the devices in the
// four sockets. It is built from the device records, lives in the programmer services' buffer
// pool, and at Initialize hooks up the controller driver and the bad-block scheme chosen by the
// settings. Every operation is made of the device sequences of StdNand_primitives.cpp.
#pragma once

#include <cstddef>
#include <vector>

#include "bbm/BadBlockMgr.h"
#include "include/DevRecords.h"
#include "include/FlashAlg64.h"
#include "include/NandTypes.h"
#include "include/Sockets.h"
#include "nandhw/NANDAPI.h"
#include "platform/bus.h"

// Default bad-block mark descriptor of 16-bit devices with fewer than 1024 main words a page:
// 32 position entries (one per spare word) and the end code. Initialize rewrites it from
// "BB: mark position" and "BB: mark mask"; a position set otherwise (device record, one-byte
// marks, scheme) is applied by StdNand::DefaultMarkTableGet.
constexpr u32 DEFAULT_BBMARK_POSITIONS = 32;
extern BBMarkDescriptor default_BBmark_16bitsmallpage[DEFAULT_BBMARK_POSITIONS + 1];

class StdNand : public FlashAlg64 {
public:
    // Socket adapters that need the controller's legacy mode, and the adapter whose SE line must
    // be A9. Device-definition numbers of this programmer's adapter set.
    static constexpr u32 LEGACY_ADAPTERS[] = {301, 302, 305};
    static constexpr u32 ADAPTER_J418 = 418;
    // The adapter whose A19 line is left alone at power-up (it is wired to the device there).
    static constexpr u32 ADAPTER_A19_UNDRIVEN = 620;

    // Marks of a block that has no device block on a socket (a scheme's 0xFFFFFFFF, or a block
    // past the device): BlockNumTranslate answers these for the socket, and no sequence
    // addresses that socket for the block.
    static constexpr u32 NO_DEVICE_BLOCK = 0xFFFFFFFFu;
    static constexpr u32 NO_DIE = 0xFFFFFFFFu;

    static constexpr u8 READ_MAIN_ARRAY = 0x00;
    static constexpr u8 CHIP_ECC_NONE = 0xF0;

    // The module's data of the NAND algorithm as a load leaves it: the default mark table
    // without the changes of earlier settings, no block analysed for free pages.
    static void StaticInit();

    static const char* const strSFVerfiyAfterProg;
    static const char* const strSFVerfiyLevel;

    // ---- Construction in the buffer pool (NULL when the pool is exhausted and no host can be
    // told); each form matches a constructor below.
    static StdNand* CreateObj(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects, StdNandParams* params,
                              bool use8BitMarking);
    static StdNand* CreateObj(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects, StdNandParamsPins* params,
                              u32 dieAvailStart, u32 dieImgStart, u32 dieAvailEnd, u32 dieImgEnd, u32 devAvailSize,
                              bool use8BitMarking);
    static StdNand* CreateObj(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects, StdNandParamsPins* params,
                              NAND_OTP_Info* otp, u32 dieAvailStart, u32 dieImgStart, u32 dieAvailEnd,
                              u32 dieImgEnd, u32 devAvailSize, bool use8BitMarking);
    static StdNand* CreateObj(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects, StdNandParamsPins* params,
                              NAND_OTP_Info* otp, NandDieInfo* dies, u32 dieAvailStart, u32 dieImgStart,
                              u32 dieAvailEnd, u32 dieImgEnd, u32 devAvailSize, bool use8BitMarking);
    static StdNand* CreateObj(DEVPARMS* parms, DEVPINS* pins, DEVSECTORGROUPS* groups, StdNandParamsPins* params,
                              NAND_OTP_Info* otp, NandDieInfo* dies, DEVPARMS_64* parms64, ALGO_TYPE_E type,
                              u64 dieAvailStart, u64 dieImgStart, u64 dieAvailEnd, u64 dieImgEnd, u64 devAvailSize,
                              bool use8BitMarking);

    // The obsolete parameter set: accepted only on a legacy adapter.
    StdNand(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects, StdNandParams* params, bool use8BitMarking);
    StdNand(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects, StdNandParamsPins* params, u32 dieAvailStart,
            u32 dieImgStart, u32 dieAvailEnd, u32 dieImgEnd, u32 devAvailSize, bool use8BitMarking);
    StdNand(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects, StdNandParamsPins* params, NAND_OTP_Info* otp,
            u32 dieAvailStart, u32 dieImgStart, u32 dieAvailEnd, u32 dieImgEnd, u32 devAvailSize,
            bool use8BitMarking);
    StdNand(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects, StdNandParamsPins* params, NAND_OTP_Info* otp,
            NandDieInfo* dies, u32 dieAvailStart, u32 dieImgStart, u32 dieAvailEnd, u32 dieImgEnd,
            u32 devAvailSize, bool use8BitMarking);
    StdNand(DEVPARMS* parms, DEVPINS* pins, DEVSECTORGROUPS* groups, StdNandParamsPins* params, NAND_OTP_Info* otp,
            NandDieInfo* dies, DEVPARMS_64* parms64, ALGO_TYPE_E type, u64 dieAvailStart, u64 dieImgStart,
            u64 dieAvailEnd, u64 dieImgEnd, u64 devAvailSize, bool use8BitMarking);
    StdNand(const StdNand&) = delete;
    StdNand& operator=(const StdNand&) = delete;

    // The object is placed, never allocated: operator new answers the block it is given.
    static void* operator new(size_t, void* place) { return place; }
    static void operator delete(void*, void*) {}
    // Gives the newest pool block back (the object lives in the pool).
    static void operator delete(void* p);

    // ---- KvAlgorithm side
    void Initialize() override;
    // The kind without the pool flag.
    u32 AlgoTypeGet() override { return m_algo_type & 0xFFFFu; }
    // Reads the two ID bytes of every die on every socket once; false when no socket is left or
    // the closing reset fails.
    bool IDCheck() override;
    // Pins, supplies in the device's order, resets, identification, the bad-block scan and the
    // scheme's notifications.
    void PowerUp() override;
    // The bad-block consistency check, then pins, drivers and supplies off.
    void PowerDown() override;

    // ---- AlgImagePaging side
    ~StdNand() override;

    // Own virtual operations, in slot order.
    // Resets the per-run state and sets up controller and pins before the supplies go on.
    virtual void SetUpPrePowerUp();
    // After the supplies: reset, identification, bad-block scan and the scheme's notifications.
    virtual void SetUpPostPowerUp();

    // ==== Program, verify, blank check, read and erase (StdNand_program.cpp, StdNand_verify.cpp,
    // StdNand_erase.cpp; the *_SM forms, through the controller's page state machine, in
    // StdNand_sm.cpp; the marking actions in StdNand_marking.cpp; the block walks in the internal
    // header StdNandWalks.h) ====
    // Own virtual operations, in slot order.
    // Passes over the host's window; 0, 1 aborted, 6 / 11 / 3 failed.
    virtual int Program_Std(ImagePageInfo& info);
    virtual int Verify_Std(ImagePageInfo& info);
    virtual int BlankCheck_Std();
    virtual int Program_SM(ImagePageInfo& info);
    virtual int Verify_SM(ImagePageInfo& info);
    virtual int BlankCheck_SM();
    // Status of the last page programmed, at the end of a pass; 0, or 6 when no socket is left.
    virtual int ProgStatusCheck();
    // Reads the status compare (after a 70h) until no socket differs, ProgTimeout polls at most;
    // answers the last reading, 0 when every socket passed.
    u16 ProgStatusPoll() { return StatusPoll(static_cast<int>(m_dev_parms->ProgTimeout)); }
    // Waits for the page program before and checks its status, reported at blk and page; 0 passed
    // or sockets remain, 6 no socket left.
    virtual int GetProgResult(u32 blk, u32* dieBlocks, u32 page);
    // Erases the die blocks of blk on every active socket; 0, or 10 when no socket is left.
    virtual int EraseBlock(u32 blk, u32* dieBlocks, u32* devBlocks);
    // Every page of image block blk on the current die; 0 done, nonzero stop.
    virtual int ProgramBlock_Std(ImagePageInfo& info, u32 blk, u32* dieBlocks);
    virtual int ProgramBlock_SM(ImagePageInfo& info, u32 blk, u32* dieBlocks);
    // 0 passed (or failing sockets reported and others left), 11 no socket left, 2 read set-up.
    virtual int VerifyBlock_Std(ImagePageInfo& info, u32 blk, u32* dieBlocks);
    virtual int VerifyBlock_SM(ImagePageInfo& info, u32 blk, u32* dieBlocks);
    // Programs and verifies the blocks the scheme wants written before the image.
    virtual int PreProgVeriBlocks();

    // Host operations.
    using FlashAlg64::EraseBlock;
    using FlashAlg64::Program;
    using FlashAlg64::Read;
    using FlashAlg64::Verify;
    int Program(ImagePageInfo& info) override;
    // Raises error 41 when the window selects an image block beyond what the scheme programs, or
    // one whose place the scheme's own data takes, and that block holds data, or when a page of
    // the window holds data in the bytes the scheme writes with its own (ReplacedImagePages): it
    // would never reach the device. Blocks the pre-program step writes are exempt while it is still to run
    // (preProgToRun); once it has run the host no longer selects them.
    void ImageRoomCheck(ImagePageInfo& info, bool preProgToRun);
    // Power-up, once the scheme's maps are known and before any operation touches a device: the
    // whole image as the host gives it (job parameter 18 bytes; without it the check at program
    // stays alone) is refused with error 41 when it ends before the image blocks the scheme's
    // layout writes, when it holds data beyond the scheme's room or where the scheme writes its
    // own data (ImageRoomCheck, with the replaced pages' bytes), when a selected block holds data the scheme places on no
    // device block of any socket in the run, or when a block the host selected and the scheme
    // deselected (at Initialize or at power-up) holds data (the host programs it nowhere).
    void ImageLayoutCheck();
    // Around the scheme's Initialize and its power-up notifications: the program selection of
    // every image block before them into `before` (false after error 553 when there is no memory
    // for it), then the blocks they deselected added to m_SchemeDeselected.
    bool ProgramSelectionGet(std::vector<u8>& before);
    void SchemeDeselectionsAdd(const std::vector<u8>& before);
    // Page `page` of image block blk fetched from the host into buf (one page): the bytes the host
    // gives (0 for a page it does not give).
    u32 ImagePageCopy(u32 blk, u32 page, u8* buf);
    // Whether page `page` of image block blk holds a byte other than 0xFF, fetched from the host
    // into buf (one page); pages the host does not give hold none.
    bool ImagePageHoldsData(u32 blk, u32 page, u8* buf);
    // Whether the scheme's pre-program list names image block blk.
    bool PreProgWrites(u32 blk);
    // The pass of the host's program or verify over the main array (cpuPass CPU-driven, else
    // smPass through the state machine), then the OTP areas (otpPass), then a reset (failResult
    // when it fails); the operation's first-call flag is cleared at the end.
    using ImagePass = int (StdNand::*)(ImagePageInfo&);
    int ImagePassRun(ImagePageInfo& info, ImagePass cpuPass, ImagePass smPass, ImagePass otpPass, int failResult,
                     u8 firstCallFlag);
    int Verify(ImagePageInfo& info) override;
    int Read(ImagePageInfo& info) override;
    int VerifySecProt() override;
    int ReadSecProt() override;
    int BlankCheck() override;
    int Erase() override;
    int Protect() override;

    // Erase of every block of every die (bad blocks kept out per socket unless the scheme is
    // "None"), and of the device blocks the scheme maps the image blocks to; 0, 1, 10.
    int EraseFullDevice();
    int EraseUsingBBM();
    // First program call of a run: zeros into pages 0 and 1 of the known bad blocks, on the
    // sockets where they are bad.
    void FillBadBlock();
    // First program call of a run: the scheme's page into the blocks it listed at power-up on
    // the sockets where they are new; the large-page factory mark into every known bad block
    // ("Bad block handling type" 88). SetBadBlockMarks: the maintenance sequence that scans,
    // tells the scheme and erases the devices again (no host operation calls it).
    void WriteNewBadBlocks();
    void MarkBadBlock();
    void SetBadBlockMarks();

    // One page of per-socket data (bufs[s] for socket s; NULL sockets are out for the page).
    void PageProgramSet(u8** bufs, u32 words);
    // The sockets that take a page: 0xFF all active, 0 none, else the mask of those that do.
    u8 CheckDutlife(BadBlockMgr::DATA_MODE_E mode, u8** bufs);
    // One page's data as the scheme gives it: the words to program, gang or per-socket mode,
    // the buffers (bufs[0] alone in gang mode; a NULL socket is out for the page) and the
    // sockets that take it (CheckDutlife within the sockets: kAllSocketsMask for all).
    struct PageData {
        u32 words = 0;
        BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_GANG;
        u8* bufs[kNumSockets] = {nullptr, nullptr, nullptr, nullptr};
        u8 mask = 0;
        bool gang() const { return mode == BadBlockMgr::DATA_MODE_GANG; }
    };
    // Words, mode and buffers of page of image block blk in the host's window.
    void PageDataFetch(ImagePageInfo& info, u32 blk, u32 page, PageData* data);
    // The start of every page of the program and verify passes: PageDataFetch, the sockets that
    // take the page and, for a program (checkMarks), the image's mark check (ImageMarkCheck).
    // false: no socket takes the page.
    bool PagePrepare(ImagePageInfo& info, u32 blk, u32 page, bool checkMarks, PageData* data);
    // Free-page bookkeeping of image block blk (always 1); the skip test of one page; a page's
    // free bit from its data (bytes counted in full).
    int CheckBlockFreePages(ImagePageInfo& info, u32 blk);
    int SkipPageAsFree(u32 blk, u32 page);
    int CheckPageFree(u8* data, u32 blk, u32 page, u32 words);
    // The block CheckBlockFreePages analysed last, kept for the life of the module.
    static u32 s_FreePagesLastBlock;

    // Raises error 553 when a mark page of the image (pages, by mode) carries a bad-block mark;
    // only while the image's marks are still to be checked.
    void ImageMarkCheck(u32 words, u8** bufs, BadBlockMgr::DATA_MODE_E mode, u32 blk, u32 page);
    // The state machine's compare answer less the sockets within the bit-error allowance.
    u16 ProcessVerifyBitFail(u32 blk, u32 page, u16 failed);
    // The blank check's own request, with no window or a two-page one (buf).
    void BlankCheckRequestSet(ImagePageInfo& req, u8* buf) const;
    // That request and, with disturb handling, the two pages of host memory behind its window,
    // given back however the check ends (nand/StdNandWalks.h).
    struct BlankCheckRequest;
    // The sockets and die blocks a blank check checks block blk on (with disturb handling the
    // scheme's page-0 pointers choose the sockets, which stay out through the die switch);
    // false: the block is passed over.
    bool BlankCheckBlockPrepare(ImagePageInfo& req, u32 blk, bool disturb, u8* mask, u32* dieBlocks,
                                u32* dieOfSocket);
    // Compares one page on all active sockets with one buffer, or with a buffer per socket;
    // 0, or 11 when no socket is left.
    int PageVerifyGang(u32 blk, u32 page, u8* data, u32 words);
    int PageVerifySet(u32 blk, u32 page, u8** bufs, u32 words);
    // Page read set-up on all active sockets; 0 done. secondConfirm: the repeated 30h of
    // devices that ask for it; irqOff: interrupts off around command, address and confirm.
    int PageReadSetup(u32 blk, u32* dieBlocks, u32 page, bool secondConfirm, bool irqOff);
    // The socket the single-socket data port reads; -1 when none is active.
    int ReadSocketGet();
    // The CPU-driven forms are used: forced by the device, or no state machine.
    bool UseCpuForms() const;

    // The skeleton of the walks over the host's window: every block of [first, end) that
    // take(blk) accepts, the abort check before each, its translation, and perDie(blk, die,
    // devBlocks, dieBlocks, dieOfSocket) on every die until one answers nonzero. 0,
    // ALG_RESULT_ABORTED, or that answer.
    template <class Take, class PerDie>
    int BlockDieWalk(u32 first, u32 end, Take&& take, PerDie&& perDie);
    // The block walk of erase, program and verify: every block of [first, end) the host flags
    // with flagKind, the abort check before each, its translation, and perBlock(blk, dieBlocks,
    // devBlocks) on every die that exists and can be selected. beforeSwitch(dieBlocks) runs
    // before each die switch that changes the chip enable or the sockets in the run, and before
    // the walk's end puts back the sockets the switches took out; it stops the walk when it
    // answers false. Those sockets are back whenever the walk returns. 0 done,
    // ALG_RESULT_ABORTED, or failResult when a step stopped it. (The walks are defined in
    // nand/StdNandWalks.h.)
    template <class BeforeSwitch, class PerBlock>
    int HostBlockWalk(u32 flagKind, u32 first, u32 end, int failResult, BeforeSwitch&& beforeSwitch,
                      PerBlock&& perBlock);
    template <class PerBlock>
    int HostBlockWalk(u32 flagKind, u32 first, u32 end, int failResult, PerBlock&& perBlock);
    // The block walk of both blank-check forms: every block the scheme programs that the host
    // selects, the abort check before each, the sockets BlankCheckBlockPrepare chooses, and
    // perDie(blk, dieBlocks) on every die that exists and can be selected, until one answers
    // nonzero. Sockets the walk took out are put back. 0, ALG_RESULT_ABORTED, or that answer.
    template <class PerDie>
    int BlankCheckWalk(ImagePageInfo& req, bool disturb, PerDie&& perDie);
    // The blocks the scheme listed to be marked bad: perBlock(socket, blk) for every block of
    // every active socket's list (MarkListGet).
    template <class PerBlock>
    void MarkListWalk(PerBlock&& perBlock);
    // The walk of the marking actions over the known bad blocks: die by die (each selected on
    // every socket), every block of the die that the power-up scan found bad on some socket,
    // perBlock(blk, bad, dieBlocks) with bad the sockets it is bad on.
    template <class PerBlock>
    void KnownBadBlockWalk(PerBlock&& perBlock);
    // FirstSector + NumSectors without 32-bit wrap-around, at most limit.
    static u32 WindowEnd(const ImagePageInfo& info, u32 limit)
    {
        const u64 end = static_cast<u64>(info.FirstSector) + info.NumSectors;
        return end < limit ? static_cast<u32>(end) : limit;
    }
    // End of a verify pass: the window's end, limited by the blocks the scheme reads (host
    // operation 13) or programs.
    u32 VerifyEnd(const ImagePageInfo& info);

protected:
    // The page whose program status the next check reads (set at each 10h, cleared by a check).
    bool m_ProgCheckPending = false;
    u32 m_ProgCheckBlock = 0;
    u32 m_ProgCheckPage = 0;
    // That page is the state machine's: its result is the machine's, not the devices' status.
    bool m_ProgCheckOnMachine = false;
    // Notes the page of blk just confirmed as the one whose status the next check reads
    // (onMachine: the state machine programmed it).
    void ProgCheckNote(u32 blk, u32 page, bool onMachine)
    {
        m_ProgCheckOnMachine = onMachine;
        m_ProgCheckPending = true;
        m_ProgCheckBlock = blk;
        m_ProgCheckPage = page;
    }
    // A state-machine pass since power-up wrote a page through the processor (per-socket data),
    // which the machine's read-back while programming did not compare.
    bool m_bSmDutPagesWritten = false;

    // The state machine's result of the page it programmed, reported at blk and page; 0, or 6
    // when no socket is left.
    int SmProgResult(u32 blk, u32 page);
    // The state machine's compare result of page, reported there; 0, or 11 when no socket is
    // left.
    int SmVerifyResult(u32 blk, u32 page);
    // false (after raising error 552) when a page of bytes does not fit one of the state
    // machine's page buffers.
    bool SmPageFits(u32 bytes);
    // The address set of page (dieBlocks per socket) into the machine's address slot second.
    void SmAddressLoad(u32* dieBlocks, u32 page, bool second);
    // SmAddressLoad and, for gang data, the page into page buffer second; false when the page
    // does not fit the buffer (SmPageFits).
    bool SmPageLoad(u32* dieBlocks, u32 page, const PageData& data, bool second);
    // Pages of each block the state machine's verify and blank check look at ("Verify Level").
    u32 SmPagesChecked() const;
    // The program pass has the state machine read back every page ("Verify After Programming"),
    // which makes the separate verify of a program-with-verify unnecessary. The machine cannot
    // forgive bit errors, so with an allowance the separate verify runs instead.
    bool SmVerifiesWhileProgramming() const { return m_bVerifyAfterProg && m_ErrBitsAllowed == 0; }

public:
    // ==== end of program, verify, blank check, read and erase ====

    // Gives the host back the program flags of the blocks the pre-program step programmed.
    virtual void PreProgVeriBlocksFlagRestore();

    // ==== One-time-programmable areas (StdNand_otp.cpp) ====
    // Run after a successful pass over the main array. Program, verify and read take the areas
    // whose host sector lies in the window and is selected; the blank check every selected area,
    // or all of them with "Force OTP Blank Check". 0, or the operation's failure code.
    virtual int BlankCheckOTP();
    virtual int ProgramOTP(ImagePageInfo& info);
    virtual int VerifyOTP(ImagePageInfo& info);
    virtual int ReadOTP(ImagePageInfo& info);
    // Host sector of the sector groups: its 64-bit word address and size in words. false when the
    // walk ends before it (a group of no sectors or of size 0, or maxGroups groups walked).
    static constexpr u32 SECTOR_GROUPS_MAX = 0x0FFFFFFF;
    static bool SectorGroupFind(const DEVSECTORGROUPS* groups, u32 sector, u64* wordAddr, u32* words,
                                u32 maxGroups = SECTOR_GROUPS_MAX);
    // Word address and size in words of a host sector: from the sector groups, else one device
    // block per sector up to the device's sector count. false when the device has no such sector.
    bool HostSectorFind(u32 sector, u64* wordAddr, u32* words);

protected:
    enum class OtpOp { Read, Verify, Program, BlankCheck };
    // Word address and size of an OTP area's host sector (the sector groups, else one device
    // block per sector); raises 552 when the device has no such sector.
    void OtpSectorGet(u32 sector, u64* wordAddr, u32* words);
    // The walk over the areas shared by the four operations; info is NULL for the blank check.
    int OtpAreasWalk(OtpOp op, ImagePageInfo* info);
    // An area's part in a call: whether it takes part, its words and its place in the window
    // (NULL for the blank check). false when it cannot be done (an error was raised).
    struct OtpAreaPlan {
        bool takesPart = false;
        u32 count = 0;
        u8* pos = nullptr;
    };
    bool OtpAreaPlanGet(i32 index, ImagePageInfo* info, OtpAreaPlan* plan);
    // Entry sequence, command, address, data and confirm of one area on the current die; pos is
    // the area's place in the window (NULL for the blank check).
    int OtpAreaAccess(OtpOp op, const NAND_OTP_Area& area, const u32* dieBlocks, u8* pos, u32 count,
                      bool firstOfCall);

public:
    // ==== end of one-time-programmable areas ====

    // Per-socket device blocks (devBlocks, may be NULL), die blocks and dies of block; always 1.
    virtual int BlockNumTranslate(u32 block, u32* devBlocks, u32* dieBlocks, u32* dieOfSocket);
    // Reports the sockets of socketMask as failed; nonzero: go on, 0: no socket left.
    virtual int MisCompare(DEV_OP_E op, u8 socketMask, u32 address, u16 data);
    // MisCompare at page of blk with the compare word as the data; failResult when no socket is
    // left, else 0.
    int PageFailReport(DEV_OP_E op, u8 socketMask, u32 blk, u32 page, int failResult);
    virtual int CheckDieExist(u32 die, u32* dieOfSocket);
    // Selects die for the sockets that need it; 0 when none of them is in the run.
    virtual int SwitchToDie(u32 die, u32* dieOfSocket);
    // Number of factory-mark pages of a block, and the page within the block of mark page index.
    virtual int GetBBMarkPages(int block);
    virtual int GetRealBBMarkPage(int block, int index);

    // ---- Bad-block discovery
    // Fills info (one byte per device block, bit s = bad on socket s); 0 done, 1 a reset or
    // read failed or the scan ended early.
    int BadBlockMemUpdate(u8* info);
    // ORs the scheme's blocks-to-mark lists of the active sockets into info.
    void AddNewBadBlocksToTable(u8* info);
    // The scheme's blocks-to-mark list of socket and its length (*count 0: none); raises error 40
    // when the count or a block lies outside the device.
    const u32* MarkListGet(int socket, u32* count);
    // Bit socket of the power-up result for block.
    bool IsBlockBad(int socket, u32 block);

    // ---- Bad-block mark evaluation
    // Walks descriptor over the spare words the device outputs from the current read position:
    // answers the sockets on which the page carries a mark. markWords (may be NULL): entry s
    // gets socket s's word at the first deciding entry that found a mark there (entries of
    // sockets without a mark are left as they are).
    u16 SpecialBBmarkCompare(u16* descriptor, u16* markWords = nullptr);
    // Raises error 553 when an image page (pages, by mode) carries a bad-block mark.
    void CheckImageBadBlkmark(u32 words, u8** pages, BadBlockMgr::DATA_MODE_E mode, u32 block, u32 page,
                              u16* descriptor);
    // The descriptor a mark is judged by: the scheme's own, the default table (16-bit devices
    // with small pages) as DefaultMarkTableGet gives it, or NULL (the plain mark word or byte).
    // byteOrder: job value 8; the form without it asks the host when one-byte marks need it.
    u16* MarkDescriptorGet();
    u16* MarkDescriptorGet(int byteOrder);
    // The default table deciding at the effective mark position (m_BadBlkmarkOffset, whatever
    // set it): the table itself when its deciding entry lies there, else the object's copy with
    // that entry moved there. With one-byte marks the entry compares the byte job value 8
    // (byteOrder) names: the first (high) byte for 0, the second (low) byte otherwise.
    u16* DefaultMarkTableGet(int byteOrder);
    // Image side of a descriptor over spareWords spare words (big-endian byte pairs on 16-bit
    // devices): true when the page is bad; *index = entry at which the walk stopped.
    static bool ImageMarkIsBad(const u16* descriptor, const u8* spare, u32 spareWords, bool x16, u32* index);

    // ---- One page on one socket
    // Programs page of blk on socket alone; 0 done, 1 aborted, 2 the command set-up failed.
    int PageProgramDut(int socket, u32 blk, u32* dieBlocks, u32 page, u8* data, u32 words);
    // Page data to all active sockets (big-endian byte pairs on 16-bit devices).
    void PageProgramGang(u8* data, u32 words);

    // ---- Set-up helpers
    void CtorInit();
    void InitAPIParams(NAND_API_PARMS* p);
    // The state machine's page parameters (where the controller has one) and the control pins.
    void ControllerSetUp();
    void SetChipECC(u8 state) { m_ChipECCState = state; }

    // ---- Device command primitives (all active sockets at once)
    // Command and address of a page (rowOnly: the row bytes only); 0 done, 1 no socket left.
    int BlkAddSet(u8 cmd, bool waitAndRepeat, u32 block, u32* dieBlocks, u32 page, u32 timeout, bool rowOnly);
    int BlkAddSet(u8 cmd, bool waitAndRepeat, u32 block, u32 page, u32 timeout, bool rowOnly);
    // Status polling; 0 ready (or reported and sockets remain), 1 no socket left.
    int BusyWait(int polls, DEV_OP_E op, int address, bool report);
    // Reads the status compare until no socket differs, polls reads at most (70h again before
    // each further read for devices that ask for it); the last reading, 0 when none differed.
    u16 StatusPoll(int polls);
    int ResetDie();
    int ResetDevice();

    // ---- Socket control
    int SetDutsState(u32 wantedMask);
    // Narrows the run to the active sockets of mask (for one page); the answer is the sockets
    // this took out, which DutsPutBack(answer) puts back. Sockets out for another reason (the
    // die switch, a failure) stay as they are.
    u32 DutsNarrow(u32 mask);
    // Puts back exactly the sockets of takenOut that this object took out and that are still out.
    void DutsPutBack(u32 takenOut);
    // The sockets this object has out of the run for a while (die switches, sockets passed over
    // or narrowed out); nand/DutsGuard.h puts them back however a sequence ends.
    u32 DutsOut() const { return m_DisabledDutMask; }
    // A SwitchToDie(die, dieOfSocket) would change the chip enable or the sockets in the run.
    bool SwitchChangesDuts(u32 die, const u32* dieOfSocket);
    void DisableAllDutsExcept(int keep, bool takenOut[kNumSockets]);
    void EnableDutsExcept(int keep, bool takenOut[kNumSockets]);
    static int GetSocketEnumFromWord(u16 socketNumber) { return socketNumber <= kNumSockets ? socketNumber : 0; }
    // Displayed socket number of socket index s, as the host's socket-state calls take it.
    static u16 SocketNumber(int s) { return static_cast<u16>(BadBlockMgr::SocketNumChange(static_cast<u32>(s) + 1)); }
    // The host's state of socket index s; s taken out of the run for a while, and put back.
    int SocketState(int s) { return m_flash_api->SocketStateGet(SocketNumber(s)); }
    void SocketTakeOut(int s);
    void SocketPutBack(int s);

    // ---- Addresses
    // HostErrorAddress: block in bits 31-12, page (below 4096) in bits 11-0.
    static u64 DeviceAddrCompute(u32 block, u32 page) { return static_cast<u32>((block << 12) | page); }
    // The state machine's five address words, socket s in bits 8s..8s+7 of each.
    void GenerateDevAddr(u32* dieBlocks, u32 page, u32* out);
    // One value of each socket's read-back register.
    void GetDutsValue(u16 out[kNumSockets]);
    // Address bytes of one socket for a row in style: answers the count, and in *firstRow the
    // index of the first row byte (the first byte sent when only the row is sent), column in the
    // column bytes (low byte first).
    static u32 AddressBytesGet(u32 style, u32 row, u8 bytes[5], u32* firstRow, u32 column = 0);

    // Writes back the data-cache lines over [address, address + length).
    static void _FLUSH_CACHE(const void* address, u32 length);

    u32 DieNumber() const { return DevDieCount(m_dev_parms->AlgFlags); }

    // count ID reads per die, the data lines driven high and low in turn between them; the
    // same answer as IDCheck.
    bool IDCheckLoop(int count);

protected:
    // Bus cycles on all active sockets.
    void CommandCycle(u8 cmd);
    // One address cycle with the same byte for every socket.
    void AddressCycleAll(u8 value);
    // One address cycle with socket s's byte in bytes[s].
    void AddressCycle(u16 bytes[kNumSockets]);
    void CePulse();
    // The data port: a read answers the compare of every active socket (bit s: socket s's word
    // differs from the compare word outside the compare mask); a write is one data cycle.
    u16 DataPortRead() { return bus::rd16(m_nand_hw_p->DataPortAddr()); }
    void DataPortWrite(u16 value) { bus::wr16(m_nand_hw_p->DataPortAddr(), value); }
    // The compare word and the compare mask (set bits are not compared) of the data port's reads.
    void CompareSet(u16 value, u16 mask)
    {
        CompareValueSet(value);
        CompareMaskSet(mask);
    }
    void CompareValueSet(u16 value) { bus::wr16(m_compare_addr, value); }
    u16 CompareValueGet() { return bus::rd16(m_compare_addr); }
    void CompareMaskSet(u16 mask) { bus::wr16(m_bbmark_comp_addr, mask); }
    u16 CompareMaskGet() { return bus::rd16(m_bbmark_comp_addr); }
    // Socket s's read-back register: its word of the last data-port read.
    u16 DutValueGet(int s) { return bus::rd16(m_pSktReadReg[s]); }
    // words reads of the single-socket data port into dest (big-endian byte pairs on 16-bit
    // devices).
    void SingleSocketRead(u8* dest, u32 words);
    // Releases what the constructor took from the platform heap.
    void ReleaseCtorArrays();
    // The ID read set-up of one die: 90h and address 00h, twice when the device asks for it.
    void IDReadSetup();
    // After the ID read set-up: compares the manufacturer code and, where every socket matched
    // it, the device code. Answers the sockets that differ; *expected the code they differ from.
    u16 IdCodesCompare(u16* expected);

    // Power-up's scheme notifications after the scan, from GetBlocksToMarkBad to
    // BadBlocksReadNotify.
    void BadBlockSchemeNotify();
    // The identification check before a block of a scan; false when no socket is left.
    bool ScanIdCheck(u32 block);
    // Page read set-up of the table and page-check scans; 0 done.
    int ScanPageReadSetup(u32 block, u32* dieBlocks, u32 page, bool tableScan);
    // The scheme-described scans; they end early without a result of their own.
    void TableScan();
    void PageCheckScan();
    // What a scan notes at its start: the mark position and job value 8 (the byte of a
    // one-byte mark on a 16-bit device).
    struct ScanMarkSetup {
        u32 markOffset = 0;
        int byteOrder = 0;
        // The descriptor the default scan judges the marks by (NULL: the plain mark).
        u16* descriptor = nullptr;
    };
    // The factory-mark scan of every block of every die into info; 0 done, 1 a mark read left
    // no socket (the scan went on), 2 no socket left (the scan ended there).
    int DefaultScan(u8* info, const ScanMarkSetup& setup);
    // Reads the marks of one mark page on all sockets into *bad; 0 done, 1 the read left no
    // socket, 2 the reset before it left none.
    int MarkPageRead(u32 block, u32* dieBlocks, u32 page, const ScanMarkSetup& setup, u16* bad);
    // Zeros over the mark pages of block (dieBlocks as the scan addresses it) on the sockets
    // of badMask.
    void Fill00MarkPages(u32 block, u32* dieBlocks, u16 badMask);
    // Sockets the host reports active (bit s = socket index s).
    u16 HostActiveSockets();

    // Members in the order of the object's data model.
    BadBlockMgr* m_bb_mgr_p;
    NANDHardwareAPI* m_nand_hw_p;
    u32 m_AleStyle;
    u32 m_DevBlocks;
    u32 m_ImgBlocks;
    u32 m_BlkBadMax;
    u64 m_DieAvailStart;
    u64 m_DieImgStart;
    u64 m_DevAvailSize;
    u64 m_DieAvailEnd;
    u64 m_DieImgEnd;
    u64 m_StartBlock;
    NAND_OTP_Info* m_pOtpInfo;
    u32 m_PagesPerBlock;
    u32 m_MainWords;
    u32 m_SpareWords;
    u32 m_PageWords;
    u32 m_PageBytes;
    u32 m_read_timeout;
    u32 m_reset_timeout;
    u32 m_WaitStates;
    u32 m_ErrBitsAllowed;
    PIN_NAME_E m_pinCE;
    PIN_NAME_E m_pinWE;
    PIN_NAME_E m_pinOE;
    PIN_NAME_E m_pinALE;
    PIN_NAME_E m_pinCLE;
    PIN_NAME_E m_pinSE;
    const char* m_DefaultBBScheme;
    u16 m_BBMarkCompare;
    u16 m_ReadyBitMask;
    u8 m_DataWidth;
    u8 m_BadBlkmarkOffset;
    u16 m_BBMarkCompMask;
    u8 m_VerifyLevelDiv;
    bool m_bUse8BitBadBlockMarking;
    bool m_bLegacyAdapter;
    bool m_bCheckBBMarkInDataFile;
    bool m_bInitialized;
    bool m_bVerifyAfterProg;
    bool m_bResetBeforeProg;
    bool m_bResetBeforeRead;
    bool m_bForceOTPBlankCheck;
    bool m_bReadDone;
    bool m_bImageMarksChecked;
    u8* m_PrimaryBadBlockInfo_p;
    u8* m_SecondaryBadBlockInfo_p;
    busaddr_t m_pSktReadReg[kNumSockets];
    i32 m_MarkBadResult;
    i32* m_pMarkBadCount;
    u32** m_pMarkBadList;
    u8* m_pMarkPageBuf;
    i32 m_MarkPages;
    u8* m_pBadBlockInfoSnapshot;
    u32 m_DisabledDutMask;
    NandDieInfo* m_pDieInfo;
    u8 m_FirstCallFlags;
    u32 m_BBHandlingType;
    bool m_bFill00InitialBB;
    u8* m_pPageFreeStatus;
    u16* m_pBlockLastFreeSpaceBgnPage;
    bool m_bSkipFreePages;
    bool m_bSkipLastFreeSpace;
    u32 m_uSdelayBusyPoll;
    u32 m_BBMarkStyle;
    u32 m_BBDetection;
    u8* m_pPreProgBlocks;
    // 1 for each image block the host had selected and the scheme deselected (at Initialize or at
    // a power-up's notifications).
    std::vector<u8> m_SchemeDeselected;
    u8 m_ChipECCState;
    bool m_bSafetyIDCheckOff;
    // The die table was made by Initialize (platform heap) rather than given by the device file.
    bool m_bDefaultDieInfo;
    // Entries of m_pPreProgBlocks (the scheme's count when it was allocated).
    u32 m_PreProgEntries;
    // Mark pages per block, worked out at the first GetBBMarkPages; 0 until then.
    int m_BBMarkPageCount;
    // Pages and mark reads that found a mark since the last skipped identification check.
    u32 m_ScanMarkCount;
    // The default mark table moved to the effective mark position (DefaultMarkTableGet).
    BBMarkDescriptor m_MarkTable[DEFAULT_BBMARK_POSITIONS + 1];
    // A refusal of the constructor (text, source line), raised by Initialize: while the object
    // is made no host is registered to hear it, and the object must not go on with it.
    const char* m_CtorRefusal;
    u16 m_CtorRefusalLine;

private:
    // Member values from a pin parameter set, common to construction forms 2 to 5.
    void TakeParams(const StdNandParamsPins* params, u64 dieAvailStart, u64 dieImgStart, u64 dieAvailEnd,
                    u64 dieImgEnd, u64 devAvailSize, bool use8BitMarking);
    // Members no parameter set names.
    void ClearMembers();
    // Construction step 4 and CtorInit; on an error leaving it, the heap arrays go back.
    void FinishPinCtor();
    // Reports a constructor refusal (to the debug printer while no host is registered) and keeps
    // it for Initialize; on an error leaving it, the heap arrays go back.
    void CtorRefuse(u16 line, const char* text);
    template <class... Args>
    static StdNand* PlaceInPool(Args... args);
};
