// Programmer services: the registered host interface, controller registers the module
// needs, board type and FPGA access wait states, socket masks, the buffer pool for the
// long-lived objects of a run, error reports for code without a host pointer, event-log
// posting and a millisecond clock.
#pragma once

#include "include/AlgorithmTypes.h"
#include "include/FlashProgAPI.h"
#include "include/NandTypes.h"

class LM_Phapi {
public:
    // Buffer pool: storage and entry table.
    static constexpr u32 BUF_POOL_SIZE = 14336;
    static constexpr u32 BUF_POOL_ENTRIES = 14;  // at most 13 live blocks
    // Blocks start and end on this boundary (objects with pointers need 8 bytes).
    static constexpr u32 BUF_POOL_ALIGN = 8;

    constexpr LM_Phapi() = default;

    // Static initialization: members at 8 (wait states) and zero, no host registered, not
    // initialized, the pool empty and the tracking list cleared. A load starts so; the module's
    // load initialization runs it again at every load of the module.
    static void StaticInit();
    static void LMRegisterAPI(FlashProgAPI* api) { m_flashapi_p = api; }
    // Fetches register addresses, board type and the debug flag; needs a registered host.
    void Initialize();

    u16 ActiveDUTMaskGet();
    u16 ActiveSocketMaskGet();
    bool ActiveReadDUTGet(u16* index);
    bool ActiveReadSocketGet(u16* socket);
    void SetGangSktMode(u16 mask);
    void SetSingleSktMode(u16 n);
    void SetGNGWSBit(bool on);
    void EnableHWByteSwap(bool on);
    void SetNandLegacyMode(bool on);
    void ScopePinSet(bool on);
    void EnableAddressShift(bool on);
    void Set32BitAddressShift(int mode);
    void OSC_Control_A31(bool on, AlgorithmTypes::OSC_FREQ_E freq);
    u16 FPGAVerGet();
    busaddr_t SingleSktBaseAddrGet() const { return m_single_skt_addr; }
    busaddr_t GangSktBaseAddrGet() const { return m_gang_skt_addr; }
    void SetFPGAAccessWS(int ws);

    // ErrorRaise on the registered host; without one, a line on the debug printer.
    void ExceptionThrow(u32 code, u16 line, const char* file, const char* text);
    u32 ClockMS();

    static void* AlignedBufGet(u32 size);
    static void AlignedBufFree(void* p);

    static void AddMallocInfo(void* p, u32 line, const char* file);
    static void RemoveMallocInfo(void* p);
    static void DumpMallocInfo();

    int BoardType() const { return m_board_type; }
    int SavedWaitStates() const { return m_saved_ws; }
    bool DebugFlag() const { return m_debug_flag != 0; }

    static bool m_initialized;
    static FlashProgAPI* m_flashapi_p;

    // Buffer pool: entry 0 is the start of the storage, entry k the end of the k-th live block.
    alignas(16) static u8 BufPoolMem[BUF_POOL_SIZE];
    static uintptr_t BufPoolEntries[BUF_POOL_ENTRIES];
    static u32 BufPoolCount;

    // Memory-tracking list.
    struct MallocRecord {
        void* pointer;
        u32 line;
        char file[100];
    };
    struct MallocInfo {
        MallocRecord** records;
        u16 count;
    };
    static MallocInfo m_malloc_info;

private:
    i32 m_saved_ws = 8;
    i32 m_board_type = 0;
    busaddr_t m_reg6 = 0;
    busaddr_t m_reg5 = 0;
    busaddr_t m_reg8 = 0;
    busaddr_t m_reg21 = 0;
    busaddr_t m_reg26 = 0;
    busaddr_t m_reg12 = 0;
    busaddr_t m_scope_reg = 0;
    busaddr_t m_single_skt_addr = 0;
    busaddr_t m_gang_skt_addr = 0;
    busaddr_t m_compare_addr = 0;
    busaddr_t m_bbmark_comp_addr = 0;
    u8 m_debug_flag = 0;
    // ClockMS state.
    u32 m_last_us = 0;
    u32 m_wrap_ms = 0;
};

extern LM_Phapi theLM_Phapi;

// The one instance, initialized on first use (needs a registered host).
LM_Phapi& LM_PhapiInitialized();

// Lazily initializing entries for code that holds no host pointer.
u16 ActiveDUTMaskGet();
u16 ActiveSocketMaskGet();
void ExcErrorMsg(u32 code, u16 line, const char* file, const char* text);
void ScopePinSet(bool on);
int SysEvtChk();
busaddr_t SingleSktBaseAddrGet();
busaddr_t GangSktBaseAddrGet();
// Posts a text to the event log, one entry per line, in pieces of at most 85 characters.
void Post2EvtLog(const char* text);
// Formatted print to the event log (with "Debug Messages in Eventlog") or the debug printer.
int fc_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
