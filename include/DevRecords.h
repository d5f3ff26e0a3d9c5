// Device definition records of a device file, the NAND algorithm's parameter sets,
// and the meaning of the option bits the algorithm tests.
#pragma once

#include "include/NandTypes.h"

// Pin codes of the programmer's pin driver.
enum PIN_NAME_E : u32 {
    PIN_NONE = 0x00,
    PIN_VCC = 0x01,
    PIN_GND = 0x03,
    PIN_CE_ALT = 0x04,
    PIN_OE_ALT = 0x05,
    PIN_WE_ALT = 0x06,
    PIN_CE = 0x08,
    PIN_OE = 0x09,
    PIN_WE = 0x0A,
    PIN_WP = 0x0C,
    PIN_NC = 0x1F,
    PIN_D0 = 0x20, PIN_D1, PIN_D2, PIN_D3, PIN_D4, PIN_D5, PIN_D6, PIN_D7,
    PIN_D8 = 0x60, PIN_D9, PIN_D10, PIN_D11, PIN_D12, PIN_D13, PIN_D14, PIN_D15,
    PIN_A0 = 0xA0, PIN_A1, PIN_A2, PIN_A3, PIN_A4, PIN_A5, PIN_A6, PIN_A7,
    PIN_A8, PIN_A9, PIN_A10, PIN_A11, PIN_A12, PIN_A13, PIN_A14, PIN_A15,
    PIN_A16, PIN_A17, PIN_A18, PIN_A19, PIN_A20, PIN_A21, PIN_A22, PIN_A23,
    PIN_A24, PIN_A25, PIN_A26, PIN_A27, PIN_A28, PIN_A29, PIN_A30, PIN_A31,
    PIN_EXT1 = 0xE1, PIN_EXT2, PIN_EXT3, PIN_EXT4,
};

enum PIN_LEVEL_E : u32 {
    PIN_LOW = 0,
    PIN_HIGH = 1,
};

// Kinds of a DEVPINS entry.
enum PIN_KIND_E : u32 {
    PIN_KIND_NC = 0x0,
    PIN_KIND_CONTROL = 0x1,
    PIN_KIND_DATA = 0x4,
    PIN_KIND_SUPPLY = 0xA,
    PIN_KIND_GROUND = 0xB,
};

// Device parameter record (84 bytes).
struct DEVPARMS {
    u32 Reserved0;
    u32 AdapterNum;      // socket adapter this definition is made for
    u16 Reserved1;
    u16 MfrCode;         // expected manufacturer code
    u16 DevCode;         // expected device code
    u8 DataWidth;        // bus width in bits, 8 or 16
    u8 Reserved2;
    u32 DevSizeWords;    // device size in bus words, spare areas included
    u32 NumSectors;      // host sectors (= blocks)
    u16 SupplyLevel0;    // for the host only
    u16 SupplyLevel1;    // first supply operation
    u16 SupplyLevel2;    // second supply operation (switched on last)
    u16 SupplyLevel3;    // third supply operation
    u32 Reserved3;
    u32 EraseTimeout;    // block-erase busy time-out, in status polls
    u32 ProgTimeout;     // page-program busy time-out, in status polls
    u32 Reserved4;
    u32 BBMarkOption;    // bad-block mark option
    u32 AccessFlags;     // read and ready options
    u32 ResetFlags;      // extra resets, busy-poll delay
    u32 AlgFlags;        // algorithm options
    u32 Reserved5[5];
};
static_assert(sizeof(DEVPARMS) == 84, "DEVPARMS is an 84-byte record");

// DEVPARMS::BBMarkOption
enum : u32 {
    BBMARKOPT_WORD_VALID = 1u << 15,  // bits 0-7 name the spare word holding the factory mark
    BBMARKOPT_WORD_MASK = 0xFFu,
};

// DEVPARMS::AccessFlags
enum : u32 {
    ACCESS_TWO_CYCLE_READ = 1u << 0,
    ACCESS_TWO_CYCLE_READ_EXT = 1u << 4,   // also 30h after the re-sent 00h; 8-bit page data with interrupts off
    ACCESS_ADDR_IRQ_OFF = 1u << 8,
    ACCESS_STATUS_EACH_PAGE = 1u << 12,
    ACCESS_CE_PULSE_AFTER_CMD = 1u << 16,
    ACCESS_READY_BIT_SHIFT = 20,
    ACCESS_READY_BIT_FIELD = 7u << 20,
    ACCESS_READY_BIT_VALID = 1u << 23,
};

// DEVPARMS::ResetFlags
enum : u32 {
    RESET_BEFORE_PROGRAM = 1u << 0,
    RESET_AFTER_IDCHECK = 1u << 1,
    RESET_BEFORE_READ = 1u << 2,
    RESET_ERASE_ONCE = 1u << 3,
    RESET_AFTER_VERIFY_BLOCK = 1u << 4,
    RESET_FF_BEFORE_DUT_STATE = 1u << 5,
    RESET_BEFORE_BB_SCAN = 1u << 6,
    RESET_POLL_DELAY_SHIFT = 8,
    RESET_POLL_DELAY_FIELD = 0xFu << 8,
};

// DEVPARMS::AlgFlags
enum : u32 {
    ALGF_ERASE_BY_SCHEME = 1u << 0,
    ALGF_STATUS_BEFORE_POLL = 1u << 1,
    ALGF_FORCE_CPU_MODE = 1u << 2,
    ALGF_MARK_LAST_PAGE = 1u << 4,
    ALGF_MARK_SECOND_LAST_PAGE = 1u << 5,
    ALGF_MARK_FIRST_PAGE = 1u << 6,
    ALGF_DIES_SHIFT = 8,
    ALGF_DIES_FIELD = 0xFu << 8,
    SUBTRACT_STARTBLK = 1u << 12,
    ALGF_VERIFY_SETUP_IRQ_OFF = 1u << 30,
    ALGF_SUPPLY_ORDER_REVERSED = 1u << 31,
};

// Number of bad-block mark pages of a block: pages 0 and 1 when none of AlgFlags bits 4-6
// is set, otherwise one page per bit set.
inline u32 DevMarkPageCount(u32 algFlags)
{
    const u32 bits = algFlags & (ALGF_MARK_LAST_PAGE | ALGF_MARK_SECOND_LAST_PAGE | ALGF_MARK_FIRST_PAGE);
    if (bits == 0)
        return 2;
    return ((bits & ALGF_MARK_LAST_PAGE) ? 1 : 0) + ((bits & ALGF_MARK_SECOND_LAST_PAGE) ? 1 : 0) +
           ((bits & ALGF_MARK_FIRST_PAGE) ? 1 : 0);
}

// Page within the block of mark page i (0 <= i < DevMarkPageCount).
inline u32 DevMarkPage(u32 algFlags, u32 i, u32 pagesPerBlock)
{
    if ((algFlags & (ALGF_MARK_LAST_PAGE | ALGF_MARK_SECOND_LAST_PAGE | ALGF_MARK_FIRST_PAGE)) == 0)
        return i;
    if ((algFlags & ALGF_MARK_FIRST_PAGE) && i == 0)
        return 0;
    if ((algFlags & ALGF_MARK_LAST_PAGE) && i == DevMarkPageCount(algFlags) - 1)
        return pagesPerBlock - 1;
    if (algFlags & ALGF_MARK_SECOND_LAST_PAGE)
        return pagesPerBlock - 2;
    return i;
}

// Wait before busy polling starts: 50 x (2^n - 1) microseconds for delay code n.
inline u32 DevBusyPollDelayUs(u32 resetFlags)
{
    const u32 n = (resetFlags & RESET_POLL_DELAY_FIELD) >> RESET_POLL_DELAY_SHIFT;
    return 50u * ((1u << n) - 1u);
}

inline u32 DevDieCount(u32 algFlags)
{
    return ((algFlags & ALGF_DIES_FIELD) >> ALGF_DIES_SHIFT) + 1;
}

// Status bit meaning "ready": 0x40 unless AccessFlags bit 23 names another bit.
inline u16 DevReadyBitMask(u32 accessFlags)
{
    if (accessFlags & ACCESS_READY_BIT_VALID)
        return static_cast<u16>(1u << ((accessFlags & ACCESS_READY_BIT_FIELD) >> ACCESS_READY_BIT_SHIFT));
    return 0x40;
}

// One entry per package ball.
struct DEVPINS {
    u32 PinName;  // PIN_NAME_E
    u32 PinKind;  // PIN_KIND_E
};

// First and last bus-word address of a sector, spare areas included, end inclusive.
struct DEVSECTORS {
    u32 StartAddr;
    u32 EndAddr;
};

inline u32 DevSectorWords(const DEVSECTORS& s)
{
    return s.EndAddr - s.StartAddr + 1;
}

// Sector groups, used when an algorithm has no DEVSECTORS list.
struct DEVSECTORGROUPS {
    u32 BaseAddrHi;
    u32 BaseAddrLo;
    u32 SectorSize;
    u32 NumSectors;
};

// 64-bit parameter record for the host; the algorithm only keeps its pointer.
struct DEVPARMS_64 {
    u64 DevSizeWords;
    u64 NumSectors;
    u32 Reserved[8];
};

// The NAND algorithm's parameter set.
struct StdNandParamsPins {
    u32 NumBlocks;
    u32 NumImageBlocks;
    u32 PagesPerBlock;
    u32 BlkBadMax;
    u32 MainWordsPerPage;
    u32 SpareWordsPerPage;
    u32 AleStyle;          // address-cycle style 0..7
    u32 ReadTimeout;       // page-read busy time-out, in polls
    u32 ResetTimeout;      // reset busy time-out, in polls
    u32 PinWE;
    u32 PinOE;
    u32 PinALE;
    u32 PinCLE;
    u32 PinCE;
    u32 PinSE;             // 0: none
    const char* DefaultBBScheme;  // special feature selecting the scheme; NULL: "Bad block handling type"
    u32 StartBlock;        // added to block numbers in host block-selection queries
    u8 Reserved;
    u8 WaitStates;         // controller state machine's wait states
};

// The older parameter set without pins.
struct StdNandParams {
    u32 NumBlocks;
    u32 NumImageBlocks;
    u32 PagesPerBlock;
    u32 BlkBadMax;
    u32 MainWordsPerPage;
    u32 SpareWordsPerPage;
    u32 AleStyle;
    u32 ReadTimeout;
    u32 ResetTimeout;
};

// One die of a multi-die device, in die order.
struct NandDieInfo {
    u32 DevCode;     // the die's device code; its low 16 bits become DEVPARMS::DevCode while selected
    u32 PinCE;       // PIN_NAME_E of the die's chip enable
    u32 FirstBlock;  // first device block on the die
    u32 LastBlock;   // last device block on the die (inclusive)
};

// One one-time-programmable area, carried by one host sector of the image.
struct NAND_OTP_Area {
    u32 Sector;  // host sector holding the area's data
    u32 Block;   // device block
    u32 Page;    // page within the block (low 16 bits used)
    u32 Column;  // column where the area starts (low 16 bits used)
};

// The one-time-programmable areas of a device and the commands that reach them.
struct NAND_OTP_Info {
    i32 NumAreas;          // 0 or less: none
    u8 NumEntryCmds;
    u8 EntryCmds[14];      // command cycles that switch the device into OTP access, in order
    u8 CmdFlags;           // bit 0: ReadConfirmCmd after a read address; bit 1: ProgConfirmCmd after program data
    u8 ReadConfirmCmd;
    u8 ProgConfirmCmd;
    u8 Reserved[2];        // not read
    NAND_OTP_Area* Areas;  // NumAreas entries
};

// NAND_OTP_Info::CmdFlags
enum : u8 {
    OTP_READ_CONFIRM = 1u << 0,
    OTP_PROG_CONFIRM = 1u << 1,
};
