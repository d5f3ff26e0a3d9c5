// Root of every device algorithm (KvAlgorithm) and the flash operation set (FlashAlg).
#pragma once

#include "include/AlgorithmTypes.h"
#include "include/DevRecords.h"
#include "include/FlashProgAPI.h"
#include "include/NandTypes.h"

class KvAlgorithm : public AlgorithmTypes {
public:
    // Bit 31 of the type word: the object lives in the programmer services' buffer pool.
    static constexpr u32 ALGO_TYPE_POOL_FLAG = 0x80000000u;

    KvAlgorithm(DEVPARMS* parms, DEVPINS* pins);
    KvAlgorithm(DEVPARMS* parms, DEVPINS* pins, ALGO_TYPE_E type, PROG_API_TYPE_E apiType);

    virtual void ProgApiPtrSet(ProgAPI* api);
    virtual void Initialize();
    virtual DEVPARMS* GetDevParms() { return m_dev_parms; }
    virtual DEVPINS* GetDevPins() { return m_dev_pins; }
    virtual u32 AlgoTypeGet() { return m_algo_type; }
    virtual u32 APITypeGet() { return m_api_type; }
    virtual void PowerUp();
    virtual void PowerDown();

    // Destroys an algorithm object of any kind and frees its memory.
    static void AlgorithmDestruct(KvAlgorithm* p);

protected:
    // Not deleted through this class: AlgorithmDestruct picks the way by kind.
    ~KvAlgorithm() = default;

    ProgAPI* m_prog_api = nullptr;
    DEVPARMS* m_dev_parms;
    DEVPINS* m_dev_pins;
    u32 m_algo_type;  // ALGO_TYPE_E in bits 0-15, ALGO_TYPE_POOL_FLAG
    u32 m_api_type;   // PROG_API_TYPE_E
    // Host address and data-port address, kept three times.
    struct HostAddrPair {
        uintptr_t host_addr;
        busaddr_t gang_addr;
    } m_host_values[3];
    busaddr_t m_compare_addr;        // 16-bit compare word
    busaddr_t m_bbmark_comp_addr;    // 16-bit mark-compare word
};

class FlashAlg : public KvAlgorithm {
public:
    FlashAlg(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects);

    void ProgApiPtrSet(ProgAPI* api) override;
    void PowerUp() override;
    void PowerDown() override;
    virtual bool IDCheck();
    virtual int BlankCheck();
    virtual int Erase();
    virtual int Program();
    virtual int Protect();
    virtual int Verify();
    virtual DEVSECTORS* GetDevSectors() { return m_dev_sects; }
    virtual u32 GetNumSectors() { return m_dev_parms->NumSectors; }
    virtual int Read();
    virtual int Function1(void* data, int n);
    virtual int Function2(void* data, int n);
    virtual int Function3(void* data, int n);
    virtual int Op1(void* data, int n);
    virtual int Op2(void* data, int n);
    virtual int Op3(void* data, int n);
    virtual int EraseBlock(int block);
    virtual int ProgramBlock(int block);
    virtual int ProtectBlock(int block);
    // Deleting destructor of the KvAlgorithm side, used for kinds destroyed through it.
    virtual ~FlashAlg() {}

protected:
    // For derived kinds with their own type word.
    FlashAlg(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects, ALGO_TYPE_E type);

    // Reports an operation this algorithm does not provide (error 33, no text).
    void NotSupported(u16 line, const char* file);

    FlashProgAPI* m_flash_api = nullptr;
    DEVSECTORS* m_dev_sects;
};
