/*
 * Drives NAND devices in four sockets through memory-mapped FPGA registers, either one bus cycle
 * at a time from the CPU or a page at a time through the controller's state machine. Initialize
 * takes the register addresses from the host and identifies the FPGA; InitPins then turns the pin
 * choice into the masks that later calls use. A state-machine page needs its parameters, switch
 * masks, address words and buffer loaded first, then a start call, then the matching GetResult
 * call. The self-tests run during Initialize on the accelerated FPGA, and errors go out through
 * ExceptionThrow.
 */
#include "nandhw/NANDAPI.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "include/ByteOrder.h"
#include "platform/dbg.h"

namespace {

// Offsets from the block base (register 4's address with its low 16 bits cleared).
enum : u32 {
    SM_CONTROL = 0x80,
    SM_MODE = 0x84,
    SM_COUNT = 0x88,
    SM_COMP_Q = 0x8C,
    SM_SWITCH1 = 0x90,
    SM_SWITCH2 = 0x94,
    SM_SWITCH3 = 0x98,
    PIN_FUNCTION = 0xA0,
    SM_BIT_ERROR = 0xA4,
    EXT_PIN = 0xA8,
    SM_BUSY_DELAY = 0xAC,
    DATA_RAM1 = 0x10000,
    ADDR_RAM = 0x12000,
    // Used from revision 4 on; earlier revisions get their second page buffer from the upper half
    // of DATA_RAM1.
    DATA_RAM2 = 0x14000,
};
constexpr u32 RAM_WORDS = 2048;        // 8 KB of u32
constexpr u32 ADDR_RAM_WORDS = 16;
constexpr u32 ADDR_SET2_OFFSET = 8;    // second address set, in words
constexpr u32 SECOND_HALF_BYTES = 4096;

// State-machine control values.
enum : u32 {
    SM_RESET = 0x00010000,
    SM_START_PROGRAM = 0x100,
    SM_START_INTERLEAVED_COMPARE = 0x200,
    SM_START_COMPARE = 0x400,
    // Unlike the values above, this bit goes into the count register, together with the item count
    // and the second buffer's start.
    SM_SECOND_BUFFER = 0x20000000,
};

// The processor's free-running 16-bit timer-1 counter.
constexpr busaddr_t TIMER1_COUNTER = 0xFA20099C;

// Limits are counted in register reads, not in time, so how long a timeout lasts depends on the
// bus speed.
constexpr u32 PROG_RESULT_POLLS = 1000001;
constexpr u32 VERIFY_RESULT_POLLS = 100001;

// Legacy mode control-line bits.
constexpr u32 LEGACY_CLE = 0x10;
constexpr u32 LEGACY_ALE = 0x20;
constexpr u32 LEGACY_CE_BITS = 0x0F;
constexpr u32 DATA_ACCESS_BIT = 0x40;

int popcount16(u16 v) { return __builtin_popcount(v); }

}  // namespace

// Gives the one-bit mask of an address pin, relying on PIN_A0 to PIN_A31 being consecutive: PIN_A5
// gives 1 << 5 = 0x20. Zero means the pin is not an address line, and InitPins treats that as an
// unsupported choice.
u32 GetAdxRegValue(PIN_NAME_E pin)
{
    if (pin >= PIN_A0 && pin <= PIN_A31)
        return 1u << (pin - PIN_A0);
    return 0;
}

// ---------------------------------------------------------------- object

NANDHardwareAPI* NANDHardwareAPI::CreateObj()
{
    // The object is built in place in an aligned buffer from the programmer services, so it has to
    // be released with DeleteObj and not with a plain delete.
    void* mem = LM_Phapi::AlignedBufGet(sizeof(NANDHardwareAPI));
    if (mem == nullptr)
        return nullptr;
    return new (mem) NANDHardwareAPI();
}

void NANDHardwareAPI::DeleteObj()
{
    // The destructor has to run first, because it still reads the register addresses kept in the
    // block that is freed next. The pointer is dead after this call.
    this->~NANDHardwareAPI();
    LM_Phapi::AlignedBufFree(this);
}

NANDHardwareAPI::NANDHardwareAPI() = default;

NANDHardwareAPI::~NANDHardwareAPI()
{
    // Nothing was set up without a host: there is no controller to give back.
    if (m_api == nullptr || m_ctrl_line.addr == 0)
        return;
    // A destructor cannot pass an error on, and the destruction must complete: the object's
    // block goes back and the destruction request is answered. So the controller is given back
    // in steps that do not raise, and an error the host's own calls raise ends only the giving
    // back, not the destruction.
    try {
        // Does the work of RestoreHWDefaults without calling SM_Clear, which would raise on a
        // failed check.
        GiveBackWithoutRaising();
    } catch (const AlgErrorRaised& e) {
        dbgprintf("NANDHardwareAPI dtor: %s\n", e.what());
    }
}

void NANDHardwareAPI::GiveBackWithoutRaising()
{
    // Without initialized programmer services this object neither switched legacy mode on nor
    // changed the wait states (both go through them); initializing them now would only repeat
    // the error that stopped them. Wait states are restored only on a known board.
    if (LM_Phapi::m_initialized) {
        theLM_Phapi.SetNandLegacyMode(false);
        if (theLM_Phapi.BoardType() != 0)
            theLM_Phapi.SetFPGAAccessWS(-1);
    }
    m_api->BusTimingSet(0);
    m_reg26.clearBits(0x0100);
    if (m_sm_present) {
        SM_ResetSwitchMask();
        // The machine is reset whatever its checks find; a failure is only printed.
        if (const char* failure = SM_ClearFailure())
            dbgprintf("Error at %s line %d: %s\n", AlgSourceName(__FILE__), __LINE__, failure);
    }
}

void NANDHardwareAPI::ExceptionThrow(u32 code, u16 line, const char* file, const char* text)
{
    // Errors go to the host once Initialize has stored it; before that, or after a null host, the
    // global programmer services take them.
    if (m_api != nullptr)
        m_api->ErrorRaise(code, line, file, text);
    else
        theLM_Phapi.ExceptionThrow(code, line, file, text);
}

// ---------------------------------------------------------------- set-up

int NANDHardwareAPI::Initialize(FlashProgAPI* api, bool legacy)
{
    // Returns 1 for a null host and 0 otherwise. A rejected FPGA is reported through
    // ExceptionThrow, not through the return value. The host pointer is stored before the first
    // check so that those errors reach the host.
    m_legacy = legacy;
    m_api = api;
    if (api == nullptr)
        return 1;

    m_single_skt_addr = api->SingleSktAddrGet();
    m_data_port.addr = api->GangSktAddrGet();
    m_compare_port.addr = api->CompareAddrGet();
    m_ctrl_line.addr = api->RegAddrGet(4);
    for (int s = 0; s < 4; ++s)
        m_addr_reg[s].addr = api->RegAddrGet(s);
    // Registers 13 to 16 give back what each socket put on the bus; countItem needs them to count
    // the wrong bits of each socket.
    for (int s = 0; s < 4; ++s)
        m_readback[s].addr = api->RegAddrGet(13 + s);
    m_addr_enable.addr = api->RegAddrGet(7);
    m_reg26.addr = api->RegAddrGet(26);
    m_reg21.addr = api->RegAddrGet(21);
    m_reg8.addr = api->RegAddrGet(8);
    m_reg9.addr = api->RegAddrGet(9);
    m_reg5.addr = api->RegAddrGet(5);

    // The state-machine registers and RAMs are not asked from the host but derived from register
    // 4: an address of 0x30000008 gives base 0x30000000, SM_MODE at 0x30000084 and the address RAM
    // at 0x30012000.
    const busaddr_t base = m_ctrl_line.addr & 0xFFFF0000u;
    m_ext_pin.addr = base + EXT_PIN;
    m_data_ram1 = base + DATA_RAM1;
    m_addr_ram = base + ADDR_RAM;
    m_data_ram2 = base + DATA_RAM2;
    m_sm_control.addr = base + SM_CONTROL;
    m_sm_mode.addr = base + SM_MODE;
    m_sm_count.addr = base + SM_COUNT;
    m_sm_switch[0].addr = base + SM_SWITCH1;
    m_sm_switch[1].addr = base + SM_SWITCH2;
    m_sm_switch[2].addr = base + SM_SWITCH3;
    m_pin_function.addr = base + PIN_FUNCTION;
    m_sm_comp_q.addr = base + SM_COMP_Q;
    m_sm_bit_error.addr = base + SM_BIT_ERROR;
    m_sm_busy_delay.addr = base + SM_BUSY_DELAY;

    // The low half is the version and the top byte the revision, so 0x0500F110 reads as version
    // 0xF110, revision 5. Bits 16 to 23 are dropped.
    const u32 versionWord = bus::rd32(api->RegAddrGet(12));
    m_fpga_version = static_cast<u16>(versionWord & 0xFFFF);
    m_fpga_revision = static_cast<u8>(versionWord >> 24);

    char text[128];
    std::snprintf(text, sizeof text, "FPGA version (0x%X; revision %d)\n", m_fpga_version, m_fpga_revision);
    Post2EvtLog(text);

    if (m_fpga_version < 0x1000 && m_fpga_version < 8) {
        std::snprintf(text, sizeof text,
                      "I expect to see a standard FPGA version 8 or higher, but this is version 0x%X\n", m_fpga_version);
        Post2EvtLog(text);
        ExceptionThrow(ALG_ERR_SETTING, ALG_HERE, "wrong FPGA version");
        return 0;
    }
    // Versions from 8 to 0xFFF count as standard. A higher version that matches none of the
    // branches passes without a message and leaves m_sm_present as it was.
    if (m_fpga_version < 0x1000) {
        std::snprintf(text, sizeof text, "Using standard FPGA (0x%X)\n", m_fpga_version);
        Post2EvtLog(text);
    } else if (m_fpga_version == 0xF019) {
        std::snprintf(text, sizeof text, "Using Nandx16 TSOP FPGA (0x%X)\n", m_fpga_version);
        Post2EvtLog(text);
    } else if (m_fpga_version == 0xF110 || m_fpga_version == 0xF111) {
        std::snprintf(text, sizeof text, "Using Nand accelerated FPGA (0x%X; revision %d)\n", m_fpga_version,
                      m_fpga_revision);
        Post2EvtLog(text);
        m_sm_present = true;
        if (m_fpga_revision < 3) {
            std::snprintf(text, sizeof text, "obsolete FPGA revision 0x%X", m_fpga_revision);
            dbgprintf("%s\n", text);
            // Cleared before the error is raised, so that the destructor leaves the state-machine
            // registers of this revision alone.
            m_sm_present = false;
            ExceptionThrow(ALG_ERR_ASSERT, ALG_HERE, text);
            return 0;
        }
    }

    if (m_sm_present)
        FPGARegisterTest();
    return 0;
}

void NANDHardwareAPI::InitPins(PIN_NAME_E ce, PIN_NAME_E we, PIN_NAME_E oe, PIN_NAME_E ale, PIN_NAME_E cle)
{
    // Needs a completed Initialize, since the path taken depends on m_legacy and m_sm_present and
    // the pins are set through m_api.
    m_pin_ce = ce;
    m_pin_we = we;
    m_pin_oe = oe;
    m_pin_ale = ale;
    m_pin_cle = cle;
    // The masks are built up by OR-ing below, so they start from zero; otherwise a second call
    // would keep the bits of the earlier pin choice.
    m_ctrl_switch_mask = 0;
    m_dedicated_flags = 0;
    m_pin_function.set(0);
    m_api->IOSetup(16);

    if (m_legacy) {
        LM_PhapiInitialized().SetNandLegacyMode(true);
        m_reg8.modify(0xFF, 0x0F | 0x30);
        m_reg9.clearBits(0x3);
        m_reg26.setBits(0x0100);
        m_cle_mask = LEGACY_CLE;
        m_ale_mask = LEGACY_ALE;
        m_ctrl_switch_mask = 0xF0;
        m_dedicated_flags = 0;
        // Legacy mode has fixed control lines: the CLE and ALE masks 0x10 and 0x20 are bits 4 and
        // 5, matching A4 and A5. Another pin choice cannot be honoured and is raised as an error.
        if (we != PIN_A6 || oe != PIN_A7 || ale != PIN_A5 || cle != PIN_A4)
            ExceptionThrow(ALG_ERR_ASSERT, ALG_HERE, nullptr);
    } else {
        if (oe == PIN_OE_ALT || oe == PIN_OE) {
            // Bit 0 stands for a dedicated OE pin and bit 1 for a dedicated WE pin, so both
            // together give 3. SM_SetSwitchMask hands the value to the third switch register.
            m_dedicated_flags |= 0x1;
        } else if (oe == PIN_A27) {
            m_reg21.modify(0x0FFF, 0x0800);
            // Bit 27 for A27. An address line used as OE or WE goes into the control switch mask
            // instead of the dedicated flags.
            m_ctrl_switch_mask |= 0x08000000;
            m_pin_function.setBits(0x00400000);
        } else {
            ExceptionThrow(ALG_ERR_NOT_SUPPORTED, ALG_HERE, "unsupported setting for OE pin");
        }

        if (we == PIN_WE_ALT || we == PIN_WE) {
            m_dedicated_flags |= 0x2;
        } else if (we == PIN_A26) {
            m_reg21.modify(0x03FF, 0x0100);
            m_ctrl_switch_mask |= 0x04000000;
        } else {
            ExceptionThrow(ALG_ERR_NOT_SUPPORTED, ALG_HERE, "unsupported setting for WE pin");
        }

        // Without the state machine the CPU drives CLE and ALE itself, so any address line will
        // do. With it, just the lines listed in the other branch are accepted, and some need an
        // extra pin-function bit.
        if (!m_sm_present) {
            m_ale_mask = GetAdxRegValue(ale);
            if (m_ale_mask == 0)
                ExceptionThrow(ALG_ERR_NOT_SUPPORTED, ALG_HERE, "unsupported setting for ALE pin");
            m_cle_mask = GetAdxRegValue(cle);
            if (m_cle_mask == 0)
                ExceptionThrow(ALG_ERR_NOT_SUPPORTED, ALG_HERE, "unsupported setting for CLE pin");
        } else {
            if (ale == PIN_A18) {
                m_ale_mask = 0x40000;
            } else if (ale == PIN_A28) {
                m_ale_mask = 0x10000000;
                m_pin_function.setBits(0x02000000);
            } else if (ale == PIN_A30) {
                m_ale_mask = 0x40000000;
                m_pin_function.setBits(0x20000000);
            } else {
                m_ale_mask = 0;
                ExceptionThrow(ALG_ERR_NOT_SUPPORTED, ALG_HERE, "unsupported setting for ALE pin");
            }
            // The state machine has to drive this line too, so its bit joins the mask that
            // SM_SetSwitchMask loads; the same is done for CLE below.
            m_ctrl_switch_mask |= m_ale_mask;

            if (cle == PIN_A17) {
                m_cle_mask = 0x20000;
            } else if (cle == PIN_A29) {
                m_cle_mask = 0x20000000;
                m_pin_function.setBits(0x0C000000);
            } else {
                m_cle_mask = 0;
                ExceptionThrow(ALG_ERR_NOT_SUPPORTED, ALG_HERE, "unsupported setting for CLE pin");
            }
            m_ctrl_switch_mask |= m_cle_mask;
        }

        m_api->PinModeSet(ale, 1, 0);
        m_api->PinModeSet(cle, 1, 0);
        m_api->PinModeSet(ce, 1, 1);
        m_api->PinModeSet(we, 4, 1);
        m_api->PinModeSet(oe, 4, 1);
    }

    // Both latch lines start inactive. This has to come after the masks are chosen, because SetCLE
    // and SetALE work through them.
    SetCLE(false);
    SetALE(false);
}

void NANDHardwareAPI::PinSet(PIN_NAME_E pin, PIN_LEVEL_E level)
{
    // In legacy mode chip enable is four bits of the control-line register, one per socket, and
    // not a host pin. The other pins, and PIN_CE outside legacy mode, go through the host.
    if (m_legacy && pin == PIN_CE) {
        if (level == PIN_LOW) {
            // Low selects the active sockets and leaves the other bits alone: an active mask of
            // 0x5 clears bits 0 and 2. High below deselects all four sockets, whichever are
            // active.
            m_ctrl_line.clearBits(LM_PhapiInitialized().ActiveDUTMaskGet() & LEGACY_CE_BITS);
        } else if (level == PIN_HIGH) {
            m_ctrl_line.setBits(LEGACY_CE_BITS);
        } else {
            ExceptionThrow(ALG_ERR_SETTING, ALG_HERE, nullptr);
        }
        return;
    }
    m_api->PinLevelSet(pin, level, 0, 0);
}

void NANDHardwareAPI::ExtPinSet(PIN_NAME_E pin, PIN_LEVEL_E level, u8 socketMask)
{
    // Each pin owns a group of four bits in the external-pin register, one bit per socket.
    // PIN_EXT3 with socket mask 0x5 changes 0x5 << 8 = 0x500, and PIN_CE with mask 0x2 changes
    // 0x20000. Sockets outside the mask keep their level.
    if (!IsDUTSpecificCESupported()) {
        ExceptionThrow(ALG_ERR_ASSERT, ALG_HERE, "assert failed: IsDUTSpecificCESupported()==true");
        return;
    }
    u32 shift;
    switch (static_cast<u32>(pin)) {
    case PIN_EXT1: shift = 0; break;
    case PIN_EXT2: shift = 4; break;
    case PIN_EXT3: shift = 8; break;
    case PIN_EXT4: shift = 12; break;
    case PIN_CE:
    case PIN_CE_ALT: shift = 16; break;
    case 0x1A: shift = 20; break;
    default:
        ExceptionThrow(ALG_ERR_RANGE, ALG_HERE, nullptr);
        return;
    }
    const u32 bits = static_cast<u32>(socketMask & 0xF) << shift;
    if (level == PIN_LOW)
        m_ext_pin.clearBits(bits);
    else if (level == PIN_HIGH)
        m_ext_pin.setBits(bits);
    else
        ExceptionThrow(ALG_ERR_RANGE, ALG_HERE, nullptr);
}

void NANDHardwareAPI::ExtPinEnable(bool on)
{
    if (!IsDUTSpecificCESupported()) {
        ExceptionThrow(ALG_ERR_ASSERT, ALG_HERE, "assert failed: IsDUTSpecificCESupported()==true");
        return;
    }
    if (!on) {
        m_reg5.clearBits(0x4000);
        return;
    }
    // Each group bit of register 5 turns on one 4-bit group of the external-pin register.
    static const struct {
        u16 groupBit;
        u32 pins;
    } groups[] = {{0x0004, 0x000F0000}, {0x0008, 0x0000000F}, {0x0010, 0x000000F0},
                  {0x0020, 0x00000F00}, {0x0040, 0x0000F000}, {0x8000, 0x00F00000}};
    // Register 5 decides which groups take part: with bits 0x0004 and 0x0010 set, ext becomes
    // 0x000F0000 | 0x000000F0 = 0x000F00F0.
    const u16 r5 = m_reg5.get();
    u32 ext = 0;
    for (const auto& g : groups)
        if (r5 & g.groupBit)
            ext |= g.pins;
    // The levels are loaded before bit 0x4000 turns the external pins on, so enabled groups start
    // high instead of showing a leftover level. Levels set earlier with ExtPinSet are overwritten.
    m_ext_pin.set(ext);
    m_reg5.setBits(0x4000);
}

void NANDHardwareAPI::SetDataPins(u16 value, bool write)
{
    // Does nothing outside legacy mode. Bit 0x40 of register 8 is on just for the single port
    // access; a read is made for its bus cycle and its value is dropped.
    if (!m_legacy)
        return;
    m_ctrl_line.setBits(DATA_ACCESS_BIT);
    m_reg8.setBits(0x40);
    if (write)
        m_data_port.set(value);
    else
        (void)m_data_port.get();
    m_reg8.clearBits(0x40);
}

void NANDHardwareAPI::SetCLE(bool on)
{
    // The bit comes from InitPins, so this works after the pins are set up. Other bits of the
    // control-line register are kept, which lets CLE, ALE and the legacy chip enables share it.
    if (on)
        m_ctrl_line.setBits(m_cle_mask);
    else
        m_ctrl_line.clearBits(m_cle_mask);
}

void NANDHardwareAPI::SetALE(bool on)
{
    if (on)
        m_ctrl_line.setBits(m_ale_mask);
    else
        m_ctrl_line.clearBits(m_ale_mask);
}

void NANDHardwareAPI::AddrWriteSet(u16 addr[4])
{
    // Sends a different address byte to each socket in one bus cycle. Registers 0 to 3 must hold
    // the bytes and the enable register must be open before the strobe on the gang port.
    for (int s = 0; s < 4; ++s)
        m_addr_reg[s].set(addr[s]);
    const u16 savedEnable = m_addr_enable.get();
    m_addr_enable.set(0xFFFF);
    SetALE(true);
    m_data_port.set(0);  // the controller puts each socket's own byte on its bus
    SetALE(false);
    // The enable value is put back after ALE has dropped, and the per-socket registers return to
    // zero, the state in which PageVerifySet also leaves them.
    m_addr_enable.set(savedEnable);
    for (int s = 0; s < 4; ++s)
        m_addr_reg[s].set(0);
}

void NANDHardwareAPI::SetFPGADefaults()
{
    // Clears the state-machine set-up and then reads it back, so a register that does not take
    // zero raises an error here and not in a later page operation.
    m_sm_mode.set(0);
    m_sm_count.set(0);
    for (bus::Reg32& r : m_sm_switch)
        r.set(0);
    m_sm_count.set(0);
    m_pin_function.set(0);
    SM_Clear();
    // The check is needed because ExtPinEnable raises an error on a controller without per-socket
    // chip enables, even when asked to turn them off.
    if (IsDUTSpecificCESupported())
        ExtPinEnable(false);
    if (m_sm_mode.get() != 0 || m_sm_count.get() != 0 || m_sm_switch[0].get() != 0 || m_sm_switch[1].get() != 0 ||
        m_sm_switch[2].get() != 0 || m_pin_function.get() != 0 || m_sm_control.get() != 0)
        ExceptionThrow(ALG_ERR_ASSERT, ALG_HERE, "SetFPGADefaults: Register reset fail");
}

void NANDHardwareAPI::RestoreHWDefaults()
{
    // The counterpart of GiveBackWithoutRaising for a running session: it asks for initialized
    // programmer services, and SM_Clear raises when the state machine does not come back clean.
    LM_Phapi& phapi = LM_PhapiInitialized();
    phapi.SetNandLegacyMode(false);
    phapi.SetFPGAAccessWS(-1);
    m_api->BusTimingSet(0);
    m_reg26.clearBits(0x0100);
    if (m_sm_present) {
        SM_ResetSwitchMask();
        SM_Clear();
    }
}

// ---------------------------------------------------------------- self-tests

namespace {
// The register test's patterns as the module is loaded.
constexpr std::array<u16, 11> kRegisterTestPatternsAtLoad = {0x1234, 0x0000, 0xFFFF, 0x5555, 0xAA55, 0x55AA,
                                                            0x00FF, 0xFF00, 0xABCD, 0xDEAD, 0xBEEF};
// Kept from call to call for the life of the module: every call tests other values.
std::array<u16, 11> s_register_test_patterns = kRegisterTestPatternsAtLoad;
}  // namespace

void NANDHardwareAPI::StaticInit()
{
    // FPGARegisterTest adds 1000 to each pattern per call, so 0x1234 stands at 0x161C after one
    // call. This puts the starting values back.
    s_register_test_patterns = kRegisterTestPatternsAtLoad;
}

void NANDHardwareAPI::FPGARegisterTest()
{
    std::array<u16, 11>& patterns = s_register_test_patterns;
    dbgprintf("FPGARegisterTest\n");

    // These are live registers that normal transfers use, so their contents are saved here and
    // written back before a failure is raised.
    bus::Reg16 regs[7] = {m_compare_port, m_addr_reg[0], m_addr_reg[1], m_addr_reg[2],
                          m_addr_reg[3],  m_addr_enable, m_reg9};
    u16 saved[7];
    for (int r = 0; r < 7; ++r)
        saved[r] = regs[r].get();

    int code = 0;
    for (int round = 0; round < 1000; ++round) {
        for (int k = 0; k < 4; ++k) {
            // All seven registers are written before the first is read back, so two registers that
            // answer to the same address are found as well. The index k + r reaches at most 3 + 6
            // = 9, inside the 11 patterns.
            for (int r = 0; r < 7; ++r)
                regs[r].set(patterns[k + r]);
            for (int r = 0; r < 7; ++r) {
                const u16 mask = (r == 6) ? 0x00FF : 0xFFFF;  // index 9 keeps 8 bits
                // The code is the index plus one, so 7 means register 9. A later mismatch
                // overwrites an earlier one, and the last one found is reported.
                if ((regs[r].get() & mask) != (patterns[k + r] & mask))
                    code = r + 1;
            }
        }
        // The patterns are 16 bits wide and wrap, so 0xFFFF goes on as 0x0000.
        for (u16& p : patterns)
            ++p;
    }

    for (int r = 0; r < 7; ++r)
        regs[r].set(saved[r]);
    if (code != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "FPGARegisterTest failed - code %d\n", code);
        ExceptionThrow(ALG_ERR_ASSERT, ALG_HERE, text);
        return;
    }
    // The RAM test is reached just when the registers passed, since it works through the same bus.
    FPGATest_BRAM();
}

void NANDHardwareAPI::FPGATest_BRAM()
{
    dbgprintf("FPGATest_BRAM\n");
    // Twice RAM_WORDS: the lower half of the buffer is for data RAM 1, the upper half for data RAM
    // 2. The address RAM reuses the first 16 words.
    constexpr u32 kWords = 4096;
    u32* buf = static_cast<u32*>(m_api->MemAlloc(kWords * sizeof(u32)));
    if (buf == nullptr) {
        ExceptionThrow(ALG_ERR_SETTING, ALG_HERE, "FPGATest_BRAM: no memory for the test buffer");
        return;
    }
    static const u32 fill[8] = {0x12345678, 0x00000000, 0xFFFFFFFF, 0x55555555,
                                0xAAAAAAAA, 0x55AA55AA, 0x00FF00FF, 0xFF00FF00};
    for (u32 k = 0; k < kWords; ++k)
        buf[k] = fill[k % 8];
    const bool ram2 = m_fpga_revision >= 4;

    int code = 0;
    // First stage, with values computed from the word index. The two RAMs get different multiples,
    // k * i and k * (i + 1), and both are filled before either is read, so a second RAM that
    // merely mirrors the first shows up. Codes 1 and 2 name the RAM.
    for (u32 i = 0; i < 1000 && code == 0; ++i) {
        for (u32 k = 0; k < RAM_WORDS; ++k)
            bus::wr32(m_data_ram1 + 4 * k, k * i);
        if (ram2)
            for (u32 k = 0; k < RAM_WORDS; ++k)
                bus::wr32(m_data_ram2 + 4 * k, k * (i + 1));
        for (u32 k = 0; k < RAM_WORDS; ++k)
            if (bus::rd32(m_data_ram1 + 4 * k) != k * i) {
                code = 1;
                break;
            }
        if (code == 0 && ram2)
            for (u32 k = 0; k < RAM_WORDS; ++k)
                if (bus::rd32(m_data_ram2 + 4 * k) != k * (i + 1)) {
                    code = 2;
                    break;
                }
    }

    // Second stage, with the pattern buffer and the address RAM included. Codes 50, 51 and 52
    // stand for data RAM 1, the address RAM and data RAM 2; the first mismatch ends the test.
    for (u32 round = 0; round < 1000 && code == 0; ++round) {
        for (u32 k = 0; k < RAM_WORDS; ++k)
            bus::wr32(m_data_ram1 + 4 * k, buf[k]);
        for (u32 k = 0; k < ADDR_RAM_WORDS; ++k)
            bus::wr32(m_addr_ram + 4 * k, buf[k]);
        if (ram2)
            for (u32 k = 0; k < RAM_WORDS; ++k)
                bus::wr32(m_data_ram2 + 4 * k, buf[RAM_WORDS + k]);
        for (u32 k = 0; k < RAM_WORDS && code == 0; ++k)
            if (bus::rd32(m_data_ram1 + 4 * k) != buf[k])
                code = 50;
        for (u32 k = 0; k < ADDR_RAM_WORDS && code == 0; ++k)
            if (bus::rd32(m_addr_ram + 4 * k) != buf[k])
                code = 51;
        if (ram2)
            for (u32 k = 0; k < RAM_WORDS && code == 0; ++k)
                if (bus::rd32(m_data_ram2 + 4 * k) != buf[RAM_WORDS + k])
                    code = 52;
        // Random increments give each round new contents; the sums simply wrap at 32 bits.
        for (u32 k = 0; k < kWords; ++k)
            buf[k] += static_cast<u32>(std::rand());
    }

    // The RAMs are zeroed after a failure too, so no test pattern is left behind as page data or
    // address words.
    for (u32 k = 0; k < RAM_WORDS; ++k)
        bus::wr32(m_data_ram1 + 4 * k, 0);
    for (u32 k = 0; k < ADDR_RAM_WORDS; ++k)
        bus::wr32(m_addr_ram + 4 * k, 0);
    if (ram2)
        for (u32 k = 0; k < RAM_WORDS; ++k)
            bus::wr32(m_data_ram2 + 4 * k, 0);
    // Freed before the result is judged, because ExceptionThrow can leave by an exception and the
    // buffer would then be lost.
    m_api->MemFree(buf);

    if (code != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "FPGATest_BRAM failed - code %d", code);
        ExceptionThrow(ALG_ERR_ASSERT, ALG_HERE, text);
    }
}

// ---------------------------------------------------------------- CPU-driven transfer

void NANDHardwareAPI::DataWriteBuff8(u8* data, u32 count)
{
    const busaddr_t port = m_data_port.addr;
    // An aligned buffer with a multiple of four bytes is read a word at a time, which saves memory
    // reads. The big-endian load keeps the order on the bus: bytes 11 22 33 44 load as 0x11223344
    // and go out as 11, 22, 33, 44, just as in the plain loop.
    if (count % 4 == 0 && reinterpret_cast<uintptr_t>(data) % 4 == 0) {
        for (u32 i = 0; i < count; i += 4) {
            const u32 w = LoadBE32(data + i);
            bus::wr16(port, static_cast<u16>(w >> 24));
            bus::wr16(port, static_cast<u16>((w >> 16) & 0xFF));
            bus::wr16(port, static_cast<u16>((w >> 8) & 0xFF));
            bus::wr16(port, static_cast<u16>(w & 0xFF));
        }
        return;
    }
    for (u32 i = 0; i < count; ++i)
        bus::wr16(port, data[i]);
}

void NANDHardwareAPI::DataWriteBuff16(u16* data, u32 count)
{
    const busaddr_t port = m_data_port.addr;
    const u8* bytes = reinterpret_cast<const u8*>(data);
    // Here count is in 16-bit items, so i moves by two items and the byte offset is 2 * i. Items
    // are stored high byte first: bytes 12 34 go out as 0x1234 on either path.
    if (count % 4 == 0 && reinterpret_cast<uintptr_t>(data) % 4 == 0) {
        for (u32 i = 0; i < count; i += 2) {
            const u32 w = LoadBE32(bytes + 2 * i);
            bus::wr16(port, static_cast<u16>(w >> 16));
            bus::wr16(port, static_cast<u16>(w));
        }
        return;
    }
    for (u32 i = 0; i < count; ++i)
        bus::wr16(port, LoadBE16(bytes + 2 * i));
}

u16 NANDHardwareAPI::DataCompareBuff8(u8* expected, u32 count)
{
    const busaddr_t port = m_data_port.addr, cmp = m_compare_port.addr;
    u16 result = 0;
    for (u32 i = 0; i < count; ++i) {
        // The expected value has to be in the compare register before the port is read, since that
        // read makes the comparison and returns one bit per differing socket. The bits are OR-ed
        // over the whole buffer, so the result tells which sockets failed but not where.
        bus::wr16(cmp, expected[i]);
        result |= bus::rd16(port);
    }
    return result;
}

u16 NANDHardwareAPI::DataCompareBuff16(u16* expected, u32 count)
{
    const busaddr_t port = m_data_port.addr, cmp = m_compare_port.addr;
    const u8* bytes = reinterpret_cast<const u8*>(expected);
    u16 result = 0;
    for (u32 i = 0; i < count; ++i) {
        // Same scheme as the 8-bit form, with each expected item taken high byte first and count
        // given in items, not bytes.
        bus::wr16(cmp, LoadBE16(bytes + 2 * i));
        result |= bus::rd16(port);
    }
    return result;
}

// Compares one item on all sockets and, for those that differ, counts the wrong bits from the
// readback registers. A socket fails when its total exceeds the allowance. With 4 allowed and 3
// counted so far, expecting 0xFF and getting 0xF8 adds 3 and makes 6, so the socket fails; at item
// 0x210 its report is 0x06000210, with the count in the top byte and the item index in the low 24
// bits.
template <class Item>
void NANDHardwareAPI::countItem(u16 item, u32 offset, int allowed, u32* counters, u16* failed, u32* report)
{
    bus::wr16(m_compare_port.addr, item);
    const u16 mismatch = bus::rd16(m_data_port.addr);
    if (mismatch == 0)
        return;
    const u16 itemMask = sizeof(Item) == 1 ? 0x00FF : 0xFFFF;
    for (int s = 0; s < 4; ++s) {
        // A socket already over the limit is left out, so its report keeps the item where the
        // limit was crossed.
        if (!(mismatch & (1u << s)) || counters[s] > static_cast<u32>(allowed))
            continue;
        const u16 want = m_compare_port.get();
        const u16 got = m_readback[s].get();
        counters[s] += static_cast<u32>(popcount16(static_cast<u16>((want ^ got) & itemMask)));
        if (counters[s] > static_cast<u32>(allowed)) {
            *failed = static_cast<u16>(*failed | (1u << s));
            if (report != nullptr)
                report[s] = (offset & 0x00FFFFFFu) | (counters[s] << 24);
        }
    }
}

// Runs countItem over the buffer and returns the sockets that went over the allowance; a socket
// with fewer wrong bits does not appear in the result. Report entries are written for failing
// sockets alone, so the caller has to preset the others.
template <class Item>
u16 NANDHardwareAPI::compareCounting(const u8* bytes, u32 count, int allowed, u32* report)
{
    u32 counters[4] = {0, 0, 0, 0};
    u16 failed = 0;
    // The limit is later compared as unsigned, where -1 would become 0xFFFFFFFF and let every
    // error pass. Zero makes the first wrong bit a failure.
    if (allowed < 0)
        allowed = 0;
    for (u32 i = 0; i < count; ++i) {
        const u16 item = sizeof(Item) == 1 ? bytes[i] : LoadBE16(bytes + 2 * i);
        countItem<Item>(item, i, allowed, counters, &failed, report);
    }
    return failed;
}

u16 NANDHardwareAPI::DataCompareBuff8(u8* expected, u32 count, int allowed, u32* report)
{
    return compareCounting<u8>(expected, count, allowed, report);
}

u16 NANDHardwareAPI::DataCompareBuff16(u16* expected, u32 count, int allowed, u32* report)
{
    return compareCounting<u16>(reinterpret_cast<const u8*>(expected), count, allowed, report);
}

// ---------------------------------------------------------------- page state machine

busaddr_t NANDHardwareAPI::pageBuffer(bool second) const
{
    // Before revision 4 both page buffers share data RAM 1, the second starting at byte 4096; from
    // revision 4 on the second has a RAM of its own.
    if (!second)
        return m_data_ram1;
    return m_fpga_revision >= 4 ? m_data_ram2 : m_data_ram1 + SECOND_HALF_BYTES;
}

u32 NANDHardwareAPI::SM_PageBufferBytes() const
{
    // Gives 8192 bytes from revision 4 on and 4096 before. CopyData2BRAM does not check its
    // length, so callers must keep to this limit: on an earlier revision a longer first page would
    // run into the second buffer.
    return m_fpga_revision >= 4 ? 4 * RAM_WORDS : SECOND_HALF_BYTES;
}

void NANDHardwareAPI::SM_InitNandParameters(NAND_API_PARMS* p)
{
    // Builds the mode word: address bytes in bits 0 to 2, two-byte read in bit 4, data width in
    // bits 8 to 10, wait states in bits 12 to 14. Five address bytes, two-byte read, 8-bit data
    // and 2 wait states give 0x2315. The whole register is replaced, so interleaved verify has to
    // be switched on after this call.
    u32 mode = (p->NumAddrBytes & 7) | (p->TwoByteReadCmd ? 0x10 : 0);
    if (p->DataWidth == 8) {
        m_data_mask = 0xFF;
        mode |= 0x300;
        // Before revision 4 the start is counted in items: 0x1000 bytes here and 0x800 16-bit
        // items below both mean byte 4096, where pageBuffer puts the second buffer.
        m_second_start = m_fpga_revision < 4 ? 0x1000 : 0x4000;
    } else if (p->DataWidth == 16) {
        m_data_mask = 0xFFFF;
        mode |= 0x400;
        m_second_start = m_fpga_revision < 4 ? 0x800 : 0x1000;
    } else {
        ExceptionThrow(ALG_ERR_ASSERT, ALG_HERE, "unsupported data width");
        return;
    }
    mode |= (p->WaitStates << 12) & 0x7000;

    // Each register write is separated from its read-back by a block-RAM write.
    m_sm_mode.set(mode);
    // This overwrites the first word of data RAM 1, so the parameters must be set before a page is
    // copied in.
    bus::wr32(m_data_ram1, 0);
    if (m_sm_mode.get() != mode) {
        ExceptionThrow(ALG_ERR_ASSERT, ALG_HERE, "SM_COUNT_REG verify fail");
        return;
    }
    const u32 count = p->PageSize & 0xFFFF;
    m_sm_count.set(count);
    bus::wr32(m_data_ram1, 0);
    if (m_sm_count.get() != count) {
        ExceptionThrow(ALG_ERR_ASSERT, ALG_HERE, "m_SM_START_ADDR_REG verify fail");
        return;
    }
    const u32 countBack = m_sm_count.get(), modeBack = m_sm_mode.get();
    dbgprintf("NandAPI params: PageSize=%d\tNumAddrBytes=%d\tTwoByteReadCmd=%d\tWaitStates=%d\n",
              static_cast<int>(countBack & 0xFFFF), static_cast<int>(modeBack & 7), static_cast<int>((modeBack >> 4) & 1),
              static_cast<int>((modeBack >> 12) & 7));

    if ((m_fpga_version == 0xF110 || m_fpga_version == 0xF111) && m_fpga_revision >= 6) {
        // The register counts 48 MHz clocks, 48 to the microsecond: a delay of 5 becomes 240. On
        // other controllers a requested delay is only reported in the debug output and not
        // applied.
        m_sm_busy_delay.set(p->uSdelayBusyPoll * 48);
        dbgprintf("*m_SM_BUSYWAIT_REG = #%d(clks at 48Mhz)\n", static_cast<int>(m_sm_busy_delay.get()));
    } else if (p->uSdelayBusyPoll != 0) {
        dbgprintf("*WARNNING, Delay before busy poll NOT supportted while uSdelayBusyPoll = #%d!!!!!\n",
                  static_cast<int>(p->uSdelayBusyPoll));
    }
}

void NANDHardwareAPI::waitTimerTick()
{
    // Returns as soon as the counter has moved, so the wait is at most one tick and may be much
    // shorter. The timer must be running.
    const u16 a = bus::rd16(TIMER1_COUNTER);
    for (;;) {
        const u16 b = bus::rd16(TIMER1_COUNTER);
        // Here a + 1 is 65536, which no 16-bit reading can reach, so the wrap gets its own test.
        // Otherwise a higher value or a lower one ends the wait: from 100, both 101 and a wrapped
        // 3 do.
        if (a == 0xFFFF) {
            if (b != 0xFFFF)
                return;
        } else if (b >= a + 1 || b < a) {
            return;
        }
    }
}

void NANDHardwareAPI::resetStateMachine()
{
    // A bare reset pulse without the tick of waiting or the checks of SM_ClearFailure, so that the
    // result calls can recover from a timeout without raising a second error.
    m_sm_control.set(SM_RESET);
    m_sm_control.set(0);
}

void NANDHardwareAPI::SM_Clear()
{
    if (const char* failure = SM_ClearFailure())
        ExceptionThrow(ALG_ERR_ASSERT, ALG_HERE, failure);
}

const char* NANDHardwareAPI::SM_ClearFailure()
{
    // Reset is held until the timer moves, then released. Afterwards the control, compare-result
    // and bit-error registers must read zero. The result is null on success or a fixed text that
    // the caller must not free; raising is left to SM_Clear, so the destructor can use this too.
    m_sm_control.set(SM_RESET);
    waitTimerTick();
    m_sm_control.set(0);
    const u32 control = m_sm_control.get();
    if (control & 1)
        return "Clear: SM busy fail";
    if (control != 0)
        return "Clear: SM reset failed";
    if (m_sm_comp_q.get() != 0)
        return "Clear: Compare result reset failed";
    if (m_sm_bit_error.get() != 0)
        return "Clear: BitError result reset failed";
    return nullptr;
}

void NANDHardwareAPI::SM_SetSwitchMask()
{
    // The data mask comes from SM_InitNandParameters and the other two values from InitPins, so
    // both have to run before this.
    m_sm_switch[0].set(m_data_mask);
    m_sm_switch[1].set(m_ctrl_switch_mask);
    m_sm_switch[2].set(m_dedicated_flags);
}

void NANDHardwareAPI::SM_ResetSwitchMask()
{
    for (bus::Reg32& r : m_sm_switch)
        r.set(0);
}

void NANDHardwareAPI::SM_SetInterleavedVerify(bool on)
{
    // Changes one bit of the mode register and keeps the rest of the parameters. It goes with the
    // interleaved start in SM_DataCompareBuff8.
    if (on)
        m_sm_mode.setBits(0x20);
    else
        m_sm_mode.clearBits(0x20);
}

void NANDHardwareAPI::SM_SetNandAddr(u32 addr[5], bool second)
{
    // The second set starts 8 words, or 32 bytes, into the address RAM. Five words are written
    // whatever the device's number of address bytes, so the caller's array must have all five.
    const busaddr_t set = m_addr_ram + (second ? 4 * ADDR_SET2_OFFSET : 0);
    for (u32 k = 0; k < 5; ++k)
        bus::wr32(set + 4 * k, addr[k]);
}

void NANDHardwareAPI::CopyData2BRAM(u8* data, bool second, u32 bytes)
{
    const busaddr_t ram = pageBuffer(second);
    const u32 whole = bytes / 4;
    for (u32 k = 0; k < whole; ++k)
        bus::wr32(ram + 4 * k, LoadBE32(data + 4 * k));
    // A last partial word takes only the bytes given; the rest reads erased.
    const u32 rest = bytes % 4;
    // For six bytes 11 22 33 44 55 66 the loop writes 0x11223344 and this step writes 0x5566FFFF.
    // Copying byte by byte avoids reading past the end of the caller's data.
    if (rest != 0) {
        u8 tail[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        for (u32 b = 0; b < rest; ++b)
            tail[b] = data[4 * whole + b];
        bus::wr32(ram + 4 * whole, LoadBE32(tail));
    }
}

void NANDHardwareAPI::SM_DataWriteBuff8(u32 count, bool second)
{
    // The count uses the low 16 bits; for the second buffer its start goes above them. On an 8-bit
    // device before revision 4, a count of 0x840 gives 0x20000000 | 0x10000000 | 0x840 =
    // 0x30000840.
    u32 word = count & 0xFFFF;
    if (second)
        word |= SM_SECOND_BUFFER | (m_second_start << 16);
    m_sm_count.set(word);
    // Starts the machine and returns at once, so the count, page buffer and address words must
    // already be in place. SM_ProgData_GetResult waits for the end.
    m_sm_control.set(SM_START_PROGRAM);
}

u32 NANDHardwareAPI::SM_DataCompareBuff8(u32 count, bool second, bool interleaved)
{
    u32 word = count & 0xFFFF;
    if (second)
        word |= SM_SECOND_BUFFER | (m_second_start << 16);
    m_sm_count.set(word);
    m_sm_control.set(interleaved ? SM_START_INTERLEAVED_COMPARE : SM_START_COMPARE);
    // This value is no verdict: the comparison has just been started, and its outcome comes from
    // SM_VerData_GetResult.
    return 0;
}

u8 NANDHardwareAPI::SM_ProgData_GetResult()
{
    u32 status = 0;
    for (u32 poll = 0; poll < PROG_RESULT_POLLS; ++poll) {
        // A zero low byte means the machine has finished. If it stays set through all polls, bit 0
        // means the machine itself is stuck and is tested first, while bits 4 to 7 name the
        // sockets that timed out.
        status = m_sm_control.get() & 0xFF;
        if (status == 0)
            return 0;
    }
    u8 answer;
    if (status & 1) {
        dbgprintf("ProgData_GetResult: SM timeout\n");
        answer = 0xFF;
    } else if (status & 0xF0) {
        const u32 m = (status >> 4) & 0xF;
        dbgprintf("ProgData_GetResult: DUT timeout, mask 0x%X\n", static_cast<unsigned>(m));
        // The socket mask is repeated in both halves of the byte: status 0x20 gives mask 2 and
        // answer 0x22.
        answer = static_cast<u8>(m | m << 4);
    } else {
        dbgprintf("ProgData_GetResult: unexpected failure \n");
        answer = 0xFF;
    }
    // Without this reset the timed-out operation would still hold the control register when the
    // next page is started.
    resetStateMachine();
    return answer;
}

u8 NANDHardwareAPI::SM_VerData_GetResult()
{
    // Combines timeouts and data mismatches in one byte, zero meaning that all sockets matched.
    // Timeouts are decoded as in SM_ProgData_GetResult, with a shorter poll limit.
    u32 status = 0;
    bool finished = false;
    for (u32 poll = 0; poll < VERIFY_RESULT_POLLS; ++poll) {
        status = m_sm_control.get() & 0xFF;
        if (status == 0) {
            finished = true;
            break;
        }
    }
    u32 answer = 0;
    if (!finished) {
        if (status & 1) {
            dbgprintf("VerData_GetResult: SM timeout\n");
            answer = 0xFF;
        } else if (status & 0xF0) {
            const u32 m = (status >> 4) & 0xF;
            dbgprintf("VerData_GetResult: DUT timeout, mask 0x%X\n", static_cast<unsigned>(m));
            answer = m | m << 4;
        } else {
            dbgprintf("VerData_GetResult: unexpected failure \n");
            answer = 0xFF;
        }
        // The mismatches found so far are collected before the reset, which clears the
        // compare-result register.
        answer |= m_sm_comp_q.get();
        resetStateMachine();
    }
    answer |= m_sm_comp_q.get();
    // Eight bits are the widest valid answer. Anything above them is raised as an error and not
    // silently cut off by the cast below.
    if (answer > 0xFF) {
        dbgprintf("VerData_GetResult: SM_COMP_Q_REG return 0x%X\n", static_cast<unsigned>(answer));
        ExceptionThrow(ALG_ERR_ASSERT, ALG_HERE, "VerData_GetResult: invalid SM_COMP_Q_REG");
    }
    return static_cast<u8>(answer & 0xFF);
}
