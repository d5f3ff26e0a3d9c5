// Verify, blank check and read: the passes that read the devices back, CPU-driven, with the
// controller comparing the four sockets in parallel; the page read set-up they share; and the
// secure-protection operations, which only select the first die.
#include "nand/StdNand.h"
#include "nand/StdNandDefs.h"

#include <cstdio>

#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "include/ByteOrder.h"
#include "nand/HostBuffer.h"
#include "platform/bus.h"
#include "platform/cpu.h"
#include "platform/dbg.h"

namespace {

using namespace stdnand;


// Bit 1 of m_FirstCallFlags: the first verify since power-up.
constexpr u8 kFirstVerifyCall = 0x02;
// Host operation code of a read: verify then walks the blocks the scheme reads.
constexpr int kHostOpRead = 13;
// Controller registers of the per-socket compare: data registers 0-3, and register 26 whose
// bit 3 makes each socket compare with its own data register.
constexpr int kCompareModeReg = 26;
constexpr u16 kPerSocketCompare = 0x0008;

// The processor's external interrupts off for a stretch of the sequence; back on at release or
// when the stretch is left early.
class IrqOff {
public:
    explicit IrqOff(bool on) : m_on(on), m_saved(on ? irq_save_disable() : 0) {}
    ~IrqOff() { release(); }
    void release()
    {
        if (m_on)
            irq_restore(m_saved);
        m_on = false;
    }
    IrqOff(const IrqOff&) = delete;
    IrqOff& operator=(const IrqOff&) = delete;

private:
    bool m_on;
    u32 m_saved;
};

}  // namespace

// ---------------------------------------------------------------- page read set-up

int StdNand::PageReadSetup(u32 blk, u32* dieBlocks, u32 page, bool secondConfirm, bool irqOff)
{
    const u32 flags = m_dev_parms->AccessFlags;
    if ((flags & (ACCESS_TWO_CYCLE_READ | ACCESS_TWO_CYCLE_READ_EXT)) == 0)
        return BlkAddSet(READ_MAIN_ARRAY, true, blk, dieBlocks, page, m_read_timeout, false) != 0 ? 1 : 0;

    IrqOff irq(irqOff);
    if (BlkAddSet(READ_MAIN_ARRAY, false, blk, dieBlocks, page, m_read_timeout, false) != 0)
        return 1;
    CommandCycle(CMD_READ_CONFIRM);
    irq.release();
    const u32 address = static_cast<u32>(DeviceAddrCompute(blk, page));
    if (BusyWait(static_cast<int>(m_read_timeout), READ, static_cast<int>(address), true) != 0)
        return 1;
    // The status polls switched the devices to status output; 00h gives the data back.
    CommandCycle(READ_MAIN_ARRAY);
    if (secondConfirm && (flags & ACCESS_TWO_CYCLE_READ_EXT))
        CommandCycle(CMD_READ_CONFIRM);
    busy_loop(kReadSettleLoops);
    return 0;
}

// ---------------------------------------------------------------- verify

int StdNand::Verify(ImagePageInfo& info)
{
    SwitchToDie(0, nullptr);
    SetChipECC(0);
    int r = UseCpuForms() ? Verify_Std(info) : Verify_SM(info);
    if (r == 0 && m_pOtpInfo != nullptr)
        r = VerifyOTP(info);
    if (r == 0 && ResetDevice() != 0)
        r = ALG_RESULT_VERIFY_FAIL;
    m_FirstCallFlags = static_cast<u8>(m_FirstCallFlags & ~kFirstVerifyCall);
    return r;
}

u32 StdNand::VerifyEnd(const ImagePageInfo& info)
{
    const int* op = m_flash_api->CurrentOpGet();
    const bool reading = op != nullptr && *op == kHostOpRead;
    return WindowEnd(info, reading ? m_bb_mgr_p->NumBlocksReadGet() : m_bb_mgr_p->NumBlocksProgGet());
}

int StdNand::Verify_Std(ImagePageInfo& info)
{
    dbgprintf("StdNand::Verify() blk %d to %d\n", static_cast<int>(info.FirstSector),
              static_cast<int>(info.FirstSector + info.NumSectors - 1));
    const u32 end = VerifyEnd(info);
    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
    int r = HostBlockWalk(1, info.FirstSector, end, ALG_RESULT_VERIFY_FAIL,
                              [&](u32 blk, u32* dieBlocks, u32*) { return VerifyBlock_Std(info, blk, dieBlocks); });
    if (ResetDevice() != 0)
        r = ALG_RESULT_VERIFY_FAIL;
    return r;
}

int StdNand::VerifyBlock_Std(ImagePageInfo& info, u32 blk, u32* dieBlocks)
{
    // A device with its own ECC rewrites the spare area: only the main words are compared.
    const bool chipEcc = m_bb_mgr_p->QueryExpOnChipECCState(static_cast<int>(blk)) != 0;
    const bool irqOff = (m_dev_parms->AlgFlags & ALGF_VERIFY_SETUP_IRQ_OFF) != 0;
    int r = 0;
    for (u32 page = 0; page < m_PagesPerBlock && r == 0; ++page) {
        const u32 words = m_bb_mgr_p->NumWordsProgPerPageGet(blk, page);
        BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_GANG;
        u8* bufs[4] = {nullptr, nullptr, nullptr, nullptr};
        m_bb_mgr_p->PageDataGet(blk, page, mode, bufs, info);
        const u8 mask = CheckDutlife(mode, bufs) & 0xF;
        if (mask == 0)
            continue;
        // Sockets without this page are out for it alone; those the die switch took out stay out.
        const u32 takenOut = mask != 0xF ? DutsNarrow(mask) : 0;
        if (PageReadSetup(blk, dieBlocks, page, true, irqOff) != 0) {
            if (mask != 0xF)
                DutsPutBack(takenOut);
            r = 2;
            break;
        }
        const u32 compared = chipEcc && words > m_MainWords ? m_MainWords : words;
        if (mode == BadBlockMgr::DATA_MODE_GANG)
            r = PageVerifyGang(blk, page, bufs[0], compared);
        else
            r = PageVerifySet(blk, page, bufs, compared);
        if (mask != 0xF)
            DutsPutBack(takenOut);
    }
    if (m_dev_parms->ResetFlags & RESET_AFTER_VERIFY_BLOCK) {
        if (ResetDie() != 0)
            r = ALG_RESULT_VERIFY_FAIL;
        // The reset leaves the chip enable high; the next block's cycles need it low.
        m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
    }
    return r;
}

int StdNand::PageVerifyGang(u32 blk, u32 page, u8* data, u32 words)
{
    // On 8-bit devices the high byte of each read is not compared.
    bus::wr16(m_bbmark_comp_addr, m_BBMarkCompare);
    const int allowed = static_cast<int>(m_ErrBitsAllowed);
    u32 first[4] = {0, 0, 0, 0};
    u16 answer = 0;
    if (m_DataWidth == 8)
        answer = allowed != 0 ? m_nand_hw_p->DataCompareBuff8(data, words, allowed, first)
                              : m_nand_hw_p->DataCompareBuff8(data, words);
    else
        answer = allowed != 0 ? m_nand_hw_p->DataCompareBuff16(reinterpret_cast<u16*>(data), words, allowed, first)
                              : m_nand_hw_p->DataCompareBuff16(reinterpret_cast<u16*>(data), words);
    if (answer == 0)
        return 0;
    const u32 address = static_cast<u32>(DeviceAddrCompute(blk, page));
    const int r = MisCompare(VERIFY, static_cast<u8>(answer & 0xFF), address, bus::rd16(m_compare_addr)) == 0
                      ? ALG_RESULT_VERIFY_FAIL
                      : 0;
    if (allowed != 0) {
        char text[128];
        for (int n = 0; n < 4; ++n) {
            if (!(answer & (1u << n)))
                continue;
            std::snprintf(text, sizeof text,
                          "Dut#%d found ErrorBits#%d till byte#%d (in one page), block=#%d, page=#%d\n", n,
                          static_cast<int>(first[n] >> 24), static_cast<int>(first[n] & 0x00FFFFFFu),
                          static_cast<int>(blk), static_cast<int>(page));
            m_flash_api->EvtLogWrite(text);
        }
    }
    return r;
}

int StdNand::PageVerifySet(u32 blk, u32 page, u8** bufs, u32 words)
{
    u32 errors[4] = {0, 0, 0, 0};
    bus::wr16(m_bbmark_comp_addr, m_BBMarkCompare);
    const u32 allowed = m_ErrBitsAllowed;
    busaddr_t data[4];
    for (int s = 0; s < 4; ++s)
        data[s] = m_flash_api->RegAddrGet(kSocketDataReg0 + s);
    const busaddr_t modeReg = m_flash_api->RegAddrGet(kCompareModeReg);
    const busaddr_t port = m_nand_hw_p->DataPortAddr();
    const bool x16 = m_DataWidth == 16;
    const u16 itemMask = x16 ? 0xFFFF : 0x00FF;

    // Each socket compares with its own data register while the compare mode is on; the mode
    // and the data registers are as before whenever the host is called and at the end.
    const u16 savedMode = bus::rd16(modeReg);
    const auto compareOn = [&] { bus::wr16(modeReg, static_cast<u16>(savedMode | kPerSocketCompare)); };
    const auto compareOff = [&] {
        bus::wr16(modeReg, savedMode);
        for (int s = 0; s < 4; ++s)
            bus::wr16(data[s], 0);
    };
    compareOn();
    for (u32 j = 0; j < words; ++j) {
        u16 items[4];
        for (int s = 0; s < 4; ++s) {
            items[s] = 0;
            if (bufs[s] != nullptr)
                items[s] = x16 ? LoadBE16(bufs[s] + 2 * j) : bufs[s][j];
            bus::wr16(data[s], items[s]);
        }
        const u16 answer = static_cast<u16>(bus::rd16(port) & 0xF);
        if (answer == 0)
            continue;
        u8 failing = 0;
        for (int n = 0; n < 4; ++n) {
            if ((answer & (1u << n)) && errors[n] <= allowed)
                errors[n] += static_cast<u32>(
                    __builtin_popcount(static_cast<u16>((items[n] ^ bus::rd16(m_pSktReadReg[n])) & itemMask)));
            if (errors[n] > allowed)
                failing = static_cast<u8>(failing | (1u << n));
        }
        if (failing == 0)
            continue;
        compareOff();
        if (allowed != 0) {
            char text[128];
            for (int n = 0; n < 4; ++n) {
                if (!(failing & (1u << n)))
                    continue;
                std::snprintf(text, sizeof text,
                              "Dut#%d found ErrorBits#%d till byte#%d (in one page), block=#%d, page =#%d\n", n,
                              static_cast<int>(errors[n]), static_cast<int>(j), static_cast<int>(blk),
                              static_cast<int>(page));
                m_flash_api->EvtLogWrite(text);
            }
        }
        const u32 address = static_cast<u32>(DeviceAddrCompute(blk, page)) + j;
        if (MisCompare(VERIFY, failing, address, 0) == 0)
            return ALG_RESULT_VERIFY_FAIL;
        compareOn();
    }
    compareOff();
    return 0;
}

// ---------------------------------------------------------------- blank check

// The blank check's own request: no image window, or two pages of host memory for a scheme
// that looks at page 0 of each block (disturb handling). The window's last byte is exact.
void StdNand::BlankCheckRequestSet(ImagePageInfo& req, u8* buf) const
{
    req = ImagePageInfo{};
    req.BufStart = buf;
    req.BufLast = buf != nullptr ? buf + 2 * static_cast<size_t>(m_PageBytes) - 1 : nullptr;
    req.NumSectors = 1;
    req.HostFields[2] = 0xFFFFFFFFu;
    req.HostFields[3] = 0xFFFFFFFFu;
}

bool StdNand::BlankCheckBlockPrepare(ImagePageInfo& req, u32 blk, bool disturb, u8* mask, u32* dieBlocks,
                                     u32* dieOfSocket)
{
    // With disturb handling the page-0 pointers choose the sockets the block is checked on.
    *mask = 0xF;
    if (disturb) {
        req.FirstSector = blk;
        req.BufImageOffset = static_cast<u32>(static_cast<u64>(blk) * m_PagesPerBlock * m_PageBytes);
        BadBlockMgr::DATA_MODE_E mode = BadBlockMgr::DATA_MODE_GANG;
        u8* bufs[4] = {nullptr, nullptr, nullptr, nullptr};
        m_bb_mgr_p->PageDataGet(blk, 0, mode, bufs, req);
        *mask = CheckDutlife(mode, bufs) & 0xF;
        if (*mask == 0)
            return false;
        if (*mask != 0xF && SetDutsState(*mask) == 0) {
            SetDutsState(0xFF);
            return false;
        }
    }
    u32 devBlocks[4];
    BlockNumTranslate(blk, devBlocks, dieBlocks, dieOfSocket);
    // Sockets left out of the block stay out through the die switch.
    for (int s = 0; s < 4; ++s)
        if (!(*mask & (1u << s)))
            dieOfSocket[s] = NO_DIE;
    return true;
}

int StdNand::BlankCheck()
{
    SwitchToDie(0, nullptr);
    int r = UseCpuForms() ? BlankCheck_Std() : BlankCheck_SM();
    if (r != 0)
        return r;
    if (m_pOtpInfo != nullptr) {
        r = BlankCheckOTP();
        if (r != 0)
            return r;
    }
    return ResetDevice() != 0 ? ALG_RESULT_BLANK_FAIL : ALG_RESULT_OK;
}

int StdNand::BlankCheck_Std()
{
    dbgprintf("StdNand::BlankCheck_Std()\n");
    const bool disturb = m_bb_mgr_p->BBMDisturbBlankCheck() != 0;
    HostBuffer buf = disturb ? HostBuffer(m_flash_api, 2 * m_PageBytes) : HostBuffer(m_flash_api);
    if (disturb && buf.get() == nullptr) {
        m_flash_api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "No Enough Memory!");
        return ALG_RESULT_BLANK_FAIL;
    }
    ImagePageInfo req;
    BlankCheckRequestSet(req, buf.get());

    const u32 words = m_MainWords + m_SpareWords;
    SwitchToDie(0, nullptr);
    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
    return BlankCheckWalk(req, disturb, [&](u32 blk, u32* dieBlocks) -> int {
        for (u32 page = 0; page < m_PagesPerBlock; ++page) {
            if (PageReadSetup(blk, dieBlocks, page, false, false) != 0)
                return ALG_RESULT_BLANK_FAIL;
            CompareSet(0xFFFF, m_BBMarkCompare);
            const u32 address = static_cast<u32>(DeviceAddrCompute(blk, page));
            for (u32 j = 0; j < words; ++j) {
                const u16 differ = DataPortRead();
                if (differ != 0 &&
                    MisCompare(BLANKCHECK, static_cast<u8>(differ & 0xFF), address + j, 0xFFFF) == 0)
                    return ALG_RESULT_BLANK_FAIL;
            }
        }
        return 0;
    });
}

// ---------------------------------------------------------------- read

int StdNand::Read(ImagePageInfo& info)
{
    const u32 end = WindowEnd(info, m_bb_mgr_p->NumBlocksReadGet());
    dbgprintf("StdNand::Read()  blk %d to %d\n", static_cast<int>(info.FirstSector), static_cast<int>(end - 1));
    m_bReadDone = true;
    SwitchToDie(0, nullptr);
    m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
    const busaddr_t port = m_nand_hw_p->SingleSktAddr();
    const int readSocket = ReadSocketGet();
    const bool x16 = m_DataWidth == 16;
    const uintptr_t first = reinterpret_cast<uintptr_t>(info.BufStart);
    const uintptr_t last = reinterpret_cast<uintptr_t>(info.BufLast);
    char text[96];
    const u32 outBefore = m_DisabledDutMask;
    int r = 0;
    for (u32 blk = info.FirstSector; blk < end && r == 0; ++blk) {
        if (m_flash_api->SysEventPoll() != 0) {
            r = ALG_RESULT_ABORTED;
            break;
        }
        u32 devBlocks[4], dieBlocks[4], dieOfSocket[4];
        BlockNumTranslate(blk, devBlocks, dieBlocks, dieOfSocket);
        for (u32 die = 0; die < DieNumber() && r == 0; ++die) {
            // The port reads one socket: its block is read on that socket's die only. On another
            // die that socket is out of the run, and the port would answer nothing, or another
            // socket's data, over the page already read.
            if (DieNumber() > 1 && readSocket >= 0 && dieOfSocket[readSocket] < DieNumber() &&
                dieOfSocket[readSocket] != die)
                continue;
            if (!CheckDieExist(die, dieOfSocket) || !SwitchToDie(die, dieOfSocket))
                continue;
            for (u32 page = 0; page < m_PagesPerBlock && r == 0; ++page) {
                const u32 words = m_bb_mgr_p->NumWordsReadPerPageGet(blk, page);
                u8* dest = nullptr;
                m_bb_mgr_p->PageDataGetRead(blk, page, dest, info);
                if (dest == nullptr)
                    continue;
                // The page must lie wholly inside the host's window.
                const u64 bytes = static_cast<u64>(words) * (x16 ? 2 : 1);
                const uintptr_t at = reinterpret_cast<uintptr_t>(dest);
                if (bytes != 0 && (at < first || at > last || bytes - 1 > last - at)) {
                    std::snprintf(text, sizeof text, "Read: blk %d page %d does not fit the image window",
                                  static_cast<int>(blk), static_cast<int>(page));
                    m_flash_api->ErrorRaise(ALG_ERR_ADDRESS, ALG_HERE, text);
                    DutsPutBack(m_DisabledDutMask & ~outBefore);
                    return ALG_RESULT_RESET_FAIL;
                }
                if (PageReadSetup(blk, dieBlocks, page, true, false) != 0) {
                    r = ALG_RESULT_RESET_FAIL;
                    break;
                }
                if (x16) {
                    for (u32 j = 0; j < words; ++j, dest += 2)
                        StoreBE16(dest, bus::rd16(port));
                } else {
                    for (u32 j = 0; j < words; ++j)
                        *dest++ = static_cast<u8>(bus::rd16(port));
                }
            }
        }
    }
    DutsPutBack(m_DisabledDutMask & ~outBefore);
    if (r == 0 && m_pOtpInfo != nullptr)
        r = ReadOTP(info);
    if (ResetDevice() != 0)
        r = ALG_RESULT_RESET_FAIL;
    if (r == 0)
        m_bb_mgr_p->NewImageDataNotify();
    return r;
}

int StdNand::ReadSocketGet()
{
    // Single-socket mode names the socket; otherwise the port reads the lowest active one.
    u16 index = 0;
    if (LM_PhapiInitialized().ActiveReadDUTGet(&index))
        return static_cast<int>(index) - 1;
    const u16 active = ActiveDUTMaskGet() & 0xFu;
    for (int s = 0; s < 4; ++s)
        if (active & (1u << s))
            return s;
    return -1;
}

// ---------------------------------------------------------------- secure protection

int StdNand::VerifySecProt()
{
    SwitchToDie(0, nullptr);
    return ALG_RESULT_OK;
}

int StdNand::ReadSecProt()
{
    SwitchToDie(0, nullptr);
    return ALG_RESULT_OK;
}
