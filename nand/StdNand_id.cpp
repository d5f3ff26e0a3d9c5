// Identification: the manufacturer and device codes of every die on every socket, compared by
// the controller against the device record (the selected die's device code), at power-up, on the
// host's request and before the blocks of a bad-block scan.
#include "nand/StdNand.h"

#include <cstdio>
#include <string>

#include "include/AlgError.h"
#include "platform/dbg.h"

namespace {

constexpr u8 CMD_READ_ID = 0x90;
constexpr u8 ID_ADDRESS = 0x00;

// "1, " for socket index 3 ... "4, " for index 0: the sockets by their displayed number.
std::string SocketList(u16 mask)
{
    std::string line;
    for (int s = kNumSockets - 1; s >= 0; --s)
        if (mask & (1u << s))
            line += std::to_string(kNumSockets - s) + ", ";
    return line;
}

}  // namespace

void StdNand::IDReadSetup()
{
    CommandCycle(CMD_READ_ID);
    AddressCycleAll(ID_ADDRESS);
    CompareValueSet(m_dev_parms->MfrCode);
    // Some devices need the set-up twice before they answer.
    if (m_dev_parms->AlgFlags & ALGF_STATUS_BEFORE_POLL) {
        CommandCycle(CMD_READ_ID);
        AddressCycleAll(ID_ADDRESS);
        CompareValueSet(m_dev_parms->MfrCode);
    }
}

u16 StdNand::IdCodesCompare(u16* expected)
{
    *expected = m_dev_parms->MfrCode;
    CompareValueSet(*expected);
    u16 mask = DataPortRead();
    if (mask == 0) {
        *expected = m_dev_parms->DevCode;
        CompareValueSet(*expected);
        mask = DataPortRead();
    }
    return mask;
}

bool StdNand::IDCheck()
{
    dbgprintf("StdNand::IDCheck()\n");
    SwitchToDie(0, nullptr);
    bool ok = true;
    for (u32 d = 0; d < DieNumber() && ok; ++d) {
        SwitchToDie(d, nullptr);
        m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
        IDReadSetup();
        CompareMaskSet(m_BBMarkCompare);
        u16 mask = DataPortRead();
        if (mask != 0 && MisCompare(IDCHECK, static_cast<u8>(mask), 0, m_dev_parms->MfrCode) == 0)
            ok = false;
        if (ok) {
            CompareValueSet(m_dev_parms->DevCode);
            mask = DataPortRead();
            if (mask != 0 && MisCompare(IDCHECK, static_cast<u8>(mask), 0, m_dev_parms->DevCode) == 0)
                return false;
        }
    }
    if (ResetDevice() != 0)
        ok = false;
    return ok;
}

bool StdNand::IDCheckLoop(int count)
{
    char text[64];
    std::snprintf(text, sizeof text, "StdNand::IDCheckLoop: count = %d", count);
    m_flash_api->EvtLogWrite(text);
    SwitchToDie(0, nullptr);
    bool ok = true;
    for (u32 d = 0; d < DieNumber() && ok; ++d) {
        SwitchToDie(d, nullptr);
        for (int j = 0; j < count; ++j) {
            m_nand_hw_p->PinSet(m_pinCE, PIN_LOW);
            IDReadSetup();
            // Every pass: the status polls of a reset after the previous pass compare the ready
            // bit alone.
            CompareMaskSet(m_BBMarkCompare);
            m_nand_hw_p->SetDataPins((j % 2 == 0) ? 0xFFFF : 0x0000, true);

            u16 expected = 0;
            const u16 mask = IdCodesCompare(&expected);
            if (mask != 0) {
                if (MisCompare(IDCHECK, static_cast<u8>(mask), 0, expected) == 0)
                    ok = false;
                const std::string line = "StdNand::IDCheckLoop(): failed on socket(s): " + SocketList(mask);
                m_flash_api->EvtLogWrite(line.c_str());
            }
            if ((m_dev_parms->ResetFlags & RESET_AFTER_IDCHECK) && ResetDie() != 0)
                ok = false;
            if (!ok)
                break;
            m_nand_hw_p->PinSet(m_pinCE, PIN_HIGH);
        }
    }
    m_nand_hw_p->PinSet(m_pinCE, PIN_HIGH);
    if (ResetDevice() != 0)
        ok = false;
    return ok;
}

bool StdNand::ScanIdCheck(u32 block)
{
    IDReadSetup();
    CompareMaskSet(m_BBMarkCompare);
    u16 expected = 0;
    const u16 mask = IdCodesCompare(&expected);
    if (mask == 0)
        return true;
    const std::string line = AlgFormat("StdNand::BadBlockMemUpdate(): ID read failed at blk=%d on socket(s): ",
                                       static_cast<int>(block)) +
                             SocketList(mask);
    m_flash_api->EvtLogWrite(line.c_str());
    return MisCompare(IDCHECK, static_cast<u8>(mask), 0, expected) != 0;
}
