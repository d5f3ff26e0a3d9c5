// The host's programming interface, as the algorithm reaches it: the programmer firmware's
// object, called only through these virtual operations.
#pragma once

#include <exception>
#include <string>

#include "include/AlgorithmTypes.h"
#include "include/DevRecords.h"
#include "include/NandTypes.h"

class ProgAPI {
public:
    // Supplies: stage a level (0 = off); apply != 0 applies the staged levels.
    virtual int Supply1Set(u16 level, int apply) = 0;
    virtual int Supply2Set(u16 level, int apply) = 0;
    virtual int Supply3Set(u16 level, int apply) = 0;
    virtual void PinLevelSet(PIN_NAME_E pin, PIN_LEVEL_E level, int arg3, int arg4) = 0;
    // Nonzero: the user aborts the running operation.
    virtual int SysEventPoll() = 0;
    virtual void PinModeSet(PIN_NAME_E pin, int mode, int flag) = 0;
    virtual void DelayUs(u32 us) = 0;
    virtual void DelayMs(u32 ms) = 0;
    virtual uintptr_t HostAddrAGet() = 0;
    // 16-bit data port of all sockets.
    virtual busaddr_t GangSktAddrGet() = 0;
    // 16-bit compare word.
    virtual busaddr_t CompareAddrGet() = 0;
    // 16-bit mark-compare (compare mask) word.
    virtual busaddr_t BBMarkCompRegGet() = 0;
    // Text of job parameter n; valid until the next call.
    virtual const char* ParamTextGet(int n) = 0;
    virtual int ParamValueGet(int n) = 0;
    // 16-bit data port of the selected single socket.
    virtual busaddr_t SingleSktAddrGet() = 0;
    virtual void IOSetup(int mode) = 0;
    // Fails the sockets of mask (bit n = socket index n); false when no socket is left.
    virtual bool DUTFailReport(AlgorithmTypes::DEV_OP_E op, u8 socketMask, u32 address, u16 data) = 0;
    // kind 1 program (also verify, read, blank check), kind 0 erase; 0 = skip the block.
    virtual int GetBlockFlag(int kind, u32 block) = 0;
    virtual void SetBlockFlag(int kind, u32 block, int on) = 0;
    virtual void BusTimingSet(int timing) = 0;
    virtual void* MemAlloc(u32 size) = 0;
    virtual void MemFree(void* p) = 0;
    // Numeric special feature by exact key; *value is left untouched when absent.
    virtual bool SFValueGet(const char* name, u32* value) = 0;
    // One line of the operator's event log.
    virtual void EvtLogWrite(const char* text) = 0;
    virtual int IsPinAvailable(PIN_NAME_E pin) = 0;
    // Fatal report with an ALG_ERROR_E code. A real host does not return from it: it throws
    // AlgErrorRaised. Callers keep a fallback for a host that does return.
    virtual void ErrorRaise(u32 code, u16 line, const char* file, const char* text) = 0;
    // state 4 takes a socket out for a while, 1 puts it back; socket is the displayed number (4 - index).
    virtual void SocketStateSet(int state, int socket) = 0;
    // Pointer to the host's current operation code.
    virtual int* CurrentOpGet() = 0;
    // 1 = active; socket is the displayed number.
    virtual int SocketStateGet(u16 socket) = 0;
    virtual void ImageBufPtrGet(u8** buffer) = 0;
    // Copies length image bytes from offset into *buffer; answers the bytes available (0 = none).
    virtual u32 ImageBufGet(u32 offset, u8** buffer, u32 length) = 0;
    // Bus address of controller register index.
    virtual busaddr_t RegAddrGet(int index) = 0;
    virtual void ScanModeSet(int mode) = 0;
    virtual void DriversEnable(int on) = 0;
    // Applies the SetBlockFlag calls made so far.
    virtual void BlockFlagsCommit() = 0;

protected:
    virtual ~ProgAPI() = default;
};

class FlashProgAPI : public ProgAPI {
public:
    // Text special feature: the caller presets *text to a 257-byte buffer; the host copies the
    // text into it or points *text elsewhere. False when absent.
    virtual bool SFStringGet(const char* key, char** text) = 0;
};

// How ErrorRaise leaves: an exception that unwinds the algorithm's frames up to the host's
// call wrapper (or to a guard of the algorithm's own).
class AlgErrorRaised : public std::exception {
public:
    AlgErrorRaised(u32 code, u16 line, const char* file, const char* text)
        : m_code(code), m_line(line), m_file(file ? file : ""), m_text(text ? text : ""), m_has_text(text != nullptr)
    {
        m_what = "error " + std::to_string(code) + " at " + m_file + " line " + std::to_string(line);
        if (m_has_text)
            m_what += ": " + m_text;
    }
    u32 code() const { return m_code; }
    u16 line() const { return m_line; }
    const std::string& file() const { return m_file; }
    const std::string& text() const { return m_text; }
    bool hasText() const { return m_has_text; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    u32 m_code;
    u16 m_line;
    std::string m_file;
    std::string m_text;
    bool m_has_text;
    std::string m_what;
};
