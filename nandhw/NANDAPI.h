// Driver of the programmer's FPGA NAND controller: pins and control lines, command, address
// and data cycles on all sockets at once, hardware compare with per-socket bit-error
// counting, the accelerated page state machine, FPGA version checks and self-tests.
#pragma once

#include "include/DevRecords.h"
#include "include/FlashProgAPI.h"
#include "include/NandTypes.h"
#include "platform/bus.h"

// Parameters of the page state machine, filled by the NAND algorithm.
struct NAND_API_PARMS {
    u32 PageSize;         // main plus spare bus words per page
    u32 NumAddrBytes;     // address cycles per page address: 3, 4 or 5
    u32 DataWidth;        // 8 or 16
    u32 WaitStates;       // state-machine wait states (3 bits)
    u8 TwoByteReadCmd;    // 1: a page read needs the confirm cycle 30h
    u32 uSdelayBusyPoll;  // delay before busy polling, microseconds
};

// Bit of the control-line register for an address-line pin A0-A31, else 0.
u32 GetAdxRegValue(PIN_NAME_E pin);

class NANDHardwareAPI {
public:
    static constexpr u16 INITIAL_VERSION = 12;

    // The module's data of this file as a load leaves it (the register test's patterns).
    static void StaticInit();

    // Places a new object in the buffer pool; NULL when the pool is exhausted.
    static NANDHardwareAPI* CreateObj();
    // Runs the destructor and gives the pool block back.
    void DeleteObj();

    NANDHardwareAPI();
    // Gives the controller back (as RestoreHWDefaults does) once it was initialized, without
    // raising.
    virtual ~NANDHardwareAPI();

    // 0 done, 1 no host interface.
    int Initialize(FlashProgAPI* api, bool legacy);
    bool SpeedUpInstalled() const { return m_sm_present; }
    bool IsDUTSpecificCESupported() const { return m_sm_present && m_fpga_revision >= 5; }

    void InitPins(PIN_NAME_E ce, PIN_NAME_E we, PIN_NAME_E oe, PIN_NAME_E ale, PIN_NAME_E cle);
    void PinSet(PIN_NAME_E pin, PIN_LEVEL_E level);
    void ExtPinSet(PIN_NAME_E pin, PIN_LEVEL_E level, u8 socketMask);
    void ExtPinEnable(bool on);
    void SetDataPins(u16 value, bool write);
    void SetCLE(bool on);
    void SetALE(bool on);
    // One address cycle with a different address byte per socket index.
    void AddrWriteSet(u16 addr[4]);
    void SetFPGADefaults();
    void RestoreHWDefaults();
    void FPGARegisterTest();
    void FPGATest_BRAM();
    void ExceptionThrow(u32 code, u16 line, const char* file, const char* text);

    // CPU-driven transfer. Buffers are in memory order: a 16-bit item is the big-endian pair
    // of its two bytes, as on the controller board's processor.
    void DataWriteBuff8(u8* data, u32 count);
    void DataWriteBuff16(u16* data, u32 count);
    // OR of the mismatch masks of all items (bit s = socket index s differed).
    u16 DataCompareBuff8(u8* expected, u32 count);
    u16 DataCompareBuff16(u16* expected, u32 count);
    // Counting compare: mask of sockets with more than allowed differing bits; report[s]
    // (when given) = item offset | count << 24 at the moment socket s went over.
    u16 DataCompareBuff8(u8* expected, u32 count, int allowed, u32* report);
    u16 DataCompareBuff16(u16* expected, u32 count, int allowed, u32* report);

    // Page state machine (only with SpeedUpInstalled).
    void SM_InitNandParameters(NAND_API_PARMS* p);
    void SM_Clear();
    void SM_SetSwitchMask();
    void SM_ResetSwitchMask();
    void SM_SetInterleavedVerify(bool on);
    void SM_SetNandAddr(u32 addr[5], bool second);
    void CopyData2BRAM(u8* data, bool second, u32 bytes);
    void SM_DataWriteBuff8(u32 count, bool second);
    u32 SM_DataCompareBuff8(u32 count, bool second, bool interleaved);
    // Result of the running page: 0, or the failing sockets. A socket that timed out is
    // answered in bits s and s + 4, a machine time-out as 0xFF; the mask may thus name
    // sockets outside the run, and the host keeps only its active ones.
    u8 SM_ProgData_GetResult();
    u8 SM_VerData_GetResult();
    // Bit-error result of the last compare: socket n's count of differing bits (at most 15)
    // in bits 4n..4n+3.
    u32 SM_BitErrorCountGet() { return m_sm_bit_error.get(); }
    // Bytes one page buffer holds: the whole of a data RAM from revision 4, else half of RAM 1.
    u32 SM_PageBufferBytes() const;

    // What the NAND algorithm reads of the set-up.
    u16 FPGAVersion() const { return m_fpga_version; }
    u8 FPGARevision() const { return m_fpga_revision; }
    bool LegacyMode() const { return m_legacy; }
    busaddr_t DataPortAddr() const { return m_data_port.addr; }
    busaddr_t ComparePortAddr() const { return m_compare_port.addr; }
    busaddr_t ReadBackAddr(int socket) const { return m_readback[socket].addr; }
    // The single-socket data port: one read cycle on one socket, its raw word.
    busaddr_t SingleSktAddr() const { return m_single_skt_addr; }
    u32 DataMask() const { return m_data_mask; }
    u32 CtrlSwitchMask() const { return m_ctrl_switch_mask; }
    u32 DedicatedLineFlags() const { return m_dedicated_flags; }
    u32 AleMask() const { return m_ale_mask; }
    u32 CleMask() const { return m_cle_mask; }
    u32 SecondBufferStart() const { return m_second_start; }

private:
    template <class Item>
    u16 compareCounting(const u8* bytes, u32 count, int allowed, u32* report);
    // Compares one item and counts the bit errors of the sockets it flags.
    template <class Item>
    void countItem(u16 item, u32 offset, int allowed, u32* counters, u16* failed, u32* report);
    void waitTimerTick();
    void resetStateMachine();
    // The destructor's RestoreHWDefaults: steps that would raise are left out or only printed.
    void GiveBackWithoutRaising();
    // Resets the state machine; the failed check's text, or NULL.
    const char* SM_ClearFailure();
    // Second page buffer: RAM 2 from revision 4, else the upper half of RAM 1.
    busaddr_t pageBuffer(bool second) const;

    busaddr_t m_single_skt_addr = 0;
    bus::Reg16 m_data_port;
    bus::Reg16 m_compare_port;
    bus::Reg32 m_ctrl_line;       // index 4
    bus::Reg16 m_addr_reg[4];     // indexes 0-3
    bus::Reg16 m_readback[4];     // indexes 13-16
    bus::Reg16 m_addr_enable;     // index 7
    bus::Reg16 m_reg26;
    bus::Reg16 m_reg21;
    bus::Reg32 m_reg8;
    bus::Reg16 m_reg9;
    bus::Reg16 m_reg5;
    bus::Reg32 m_ext_pin;
    busaddr_t m_data_ram1 = 0;
    busaddr_t m_addr_ram = 0;
    busaddr_t m_data_ram2 = 0;
    bus::Reg32 m_sm_control;
    bus::Reg32 m_sm_mode;
    bus::Reg32 m_sm_count;
    bus::Reg32 m_sm_switch[3];
    bus::Reg32 m_pin_function;
    bus::Reg32 m_sm_comp_q;
    bus::Reg32 m_sm_bit_error;
    bus::Reg32 m_sm_busy_delay;
    u32 m_data_mask = 0;          // switch mask 1
    u32 m_ctrl_switch_mask = 0;   // switch mask 2
    u32 m_dedicated_flags = 0;    // switch mask 3: bit 0 read enable, bit 1 write enable dedicated
    u32 m_ale_mask = 0;
    u32 m_cle_mask = 0;
    u32 m_second_start = 0;
    FlashProgAPI* m_api = nullptr;
    bool m_legacy = false;
    bool m_sm_present = false;
    u16 m_fpga_version = INITIAL_VERSION;
    u8 m_fpga_revision = 0;
    PIN_NAME_E m_pin_ce = PIN_NONE;
    PIN_NAME_E m_pin_we = PIN_NONE;
    PIN_NAME_E m_pin_oe = PIN_NONE;
    PIN_NAME_E m_pin_ale = PIN_NONE;
    PIN_NAME_E m_pin_cle = PIN_NONE;
};
