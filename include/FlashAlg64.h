// Page-window flash algorithms: the AlgImagePaging and Alg64 mix-ins and FlashAlg64,
// which joins them with FlashAlg and gives every operation a "not supported" default.
#pragma once

#include "include/FlashAlg.h"

// The host's page-window request.
struct ImagePageInfo {
    u8* BufStart;          // first byte of the image buffer
    u8* BufLast;           // last valid byte of the buffer (inclusive)
    u32 BufImageOffset;    // image byte offset of the buffer's first byte
    u32 FirstSector;       // first host sector (one sector = one device block)
    u32 NumSectors;        // number of sectors
    u32 HostFields[4];     // the host's own; requests built by the algorithm set the last two to 0xFFFFFFFF
};

class AlgImagePaging : public AlgorithmTypes {
public:
    virtual ~AlgImagePaging() {}
    virtual int Program(ImagePageInfo& info) = 0;
    virtual int Verify(ImagePageInfo& info) = 0;
    virtual int VerifySecProt() = 0;
    virtual int Read(ImagePageInfo& info) = 0;
    virtual bool IsSupported(ALG_SUPPORT_QUERY_E query, void** out);
};

class Alg64 {
public:
    Alg64() = default;
    virtual DEVSECTORGROUPS* GetDevSectorGroups() { return m_sector_groups; }
    virtual DEVPARMS_64* GetDevParms64() { return m_dev_parms64; }
    virtual ~Alg64() {}

protected:
    DEVSECTORGROUPS* m_sector_groups = nullptr;
    DEVPARMS_64* m_dev_parms64 = nullptr;
};

class FlashAlg64 : public AlgImagePaging, public FlashAlg, public Alg64 {
public:
    FlashAlg64(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects);
    ~FlashAlg64() override {}

    // Both bases name these; the algorithm has one of each.
    using FlashAlg::Program;
    using FlashAlg::Verify;
    using FlashAlg::Read;
    using AlgImagePaging::Program;
    using AlgImagePaging::Verify;
    using AlgImagePaging::Read;

    void PowerUp() override;
    void PowerDown() override;
    bool IDCheck() override;
    int BlankCheck() override;
    int Erase() override;
    int Protect() override;
    int Function1(void* data, int n) override;
    int Function2(void* data, int n) override;
    int Function3(void* data, int n) override;
    int Op1(void* data, int n) override;
    int Op2(void* data, int n) override;
    int Op3(void* data, int n) override;
    int EraseBlock(int block) override;
    int ProgramBlock(int block) override;
    int ProtectBlock(int block) override;

    int Program(ImagePageInfo& info) override;
    int Verify(ImagePageInfo& info) override;
    int VerifySecProt() override;
    int Read(ImagePageInfo& info) override;
    virtual int ReadSecProt();

    // The full object behind the host-facing pointer (the object's KvAlgorithm part).
    static FlashAlg64* FromKv(KvAlgorithm* kv) { return static_cast<FlashAlg64*>(static_cast<FlashAlg*>(kv)); }
    KvAlgorithm* AsKv() { return static_cast<FlashAlg*>(this); }
};
