// Identification: the manufacturer and device codes of every die on every socket, compared by
// the controller against the device record (the selected die's device code).
#include "nand/StdNand.h"

#include <cstdio>
#include <string>

#include "platform/dbg.h"

namespace {

constexpr u8 CMD_READ_ID = 0x90;
constexpr u8 ID_ADDRESS = 0x00;

}  // namespace

void StdNand::IDReadSetup()
{
    CommandCycle(CMD_READ_ID);
    AddressCycleAll(ID_ADDRESS);
    bus::wr16(m_compare_addr, m_dev_parms->MfrCode);
    // Some devices need the set-up twice before they answer.
    if (m_dev_parms->AlgFlags & ALGF_STATUS_BEFORE_POLL) {
        CommandCycle(CMD_READ_ID);
        AddressCycleAll(ID_ADDRESS);
        bus::wr16(m_compare_addr, m_dev_parms->MfrCode);
    }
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
        bus::wr16(m_bbmark_comp_addr, m_BBMarkCompare);
        u16 mask = DataPortRead();
        if (mask != 0 && MisCompare(IDCHECK, static_cast<u8>(mask), 0, m_dev_parms->MfrCode) == 0)
            ok = false;
        if (ok) {
            bus::wr16(m_compare_addr, m_dev_parms->DevCode);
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
            bus::wr16(m_bbmark_comp_addr, m_BBMarkCompare);
            m_nand_hw_p->SetDataPins((j % 2 == 0) ? 0xFFFF : 0x0000, true);

            u16 expected = m_dev_parms->MfrCode;
            bus::wr16(m_compare_addr, expected);
            u16 mask = DataPortRead();
            if (mask == 0) {
                expected = m_dev_parms->DevCode;
                bus::wr16(m_compare_addr, expected);
                mask = DataPortRead();
            }
            if (mask != 0) {
                if (MisCompare(IDCHECK, static_cast<u8>(mask), 0, expected) == 0)
                    ok = false;
                // Sockets by their displayed number: index 3 is "1", index 0 is "4".
                std::string line = "StdNand::IDCheckLoop(): failed on socket(s): ";
                for (int s = 3; s >= 0; --s)
                    if (mask & (1u << s))
                        line += std::to_string(4 - s) + ", ";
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
