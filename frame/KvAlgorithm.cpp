// The algorithm class tree: construction, host hook-up, defaults of the operations an
// algorithm does not provide, and destruction by kind.
#include "include/FlashAlg64.h"

#include "frame/LM_Phapi.h"
#include "platform/dbg.h"

namespace {
// Where the defaults report themselves: the defining interface and its source line.
const char* const kFlashAlgFile = "include\\FlashAlg";
const char* const kFlashAlg64File = "include\\FlashAlg64";
}  // namespace

// ---------------------------------------------------------------- KvAlgorithm

KvAlgorithm::KvAlgorithm(DEVPARMS* parms, DEVPINS* pins)
    : KvAlgorithm(parms, pins, ALGO_TYPE_GENERIC, PROG_API_BASIC)
{
}

// The device tables are kept by pointer, not copied, so they must outlive the algorithm.
KvAlgorithm::KvAlgorithm(DEVPARMS* parms, DEVPINS* pins, ALGO_TYPE_E type, PROG_API_TYPE_E apiType)
    : m_dev_parms(parms), m_dev_pins(pins), m_algo_type(type), m_api_type(apiType), m_host_values{},
      m_compare_addr(0), m_bbmark_comp_addr(0)
{
    dbgprintf("KvAlgorithm Constructed\n");
}

// Has to come before Initialize, which does nothing without a host, and before the power calls,
// which use the pointer untested. The API type was fixed by the constructor: the FlashAlg
// constructors pass PROG_API_FLASH, so the host given to such an algorithm must really be a
// FlashProgAPI for the cast to hold.
void KvAlgorithm::ProgApiPtrSet(ProgAPI* api)
{
    m_prog_api = api;
    // Only a FlashProgAPI host is registered with the programmer services.
    if (APITypeGet() == PROG_API_FLASH)
        LM_Phapi::LMRegisterAPI(static_cast<FlashProgAPI*>(api));
}

void KvAlgorithm::Initialize()
{
    if (m_prog_api == nullptr)
        return;
    // The host is asked anew for each pair, so its answers may differ from one pair to the next.
    for (HostAddrPair& pair : m_host_values) {
        pair.host_addr = m_prog_api->HostAddrAGet();
        pair.gang_addr = m_prog_api->GangSktAddrGet();
    }
    m_compare_addr = m_prog_api->CompareAddrGet();
    m_bbmark_comp_addr = m_prog_api->BBMarkCompRegGet();
    dbgprintf("KvAlgorithm Initialized\n");
}

// The power operations have no result slot; the third supply call's answer is the host's.
void KvAlgorithm::PowerUp()
{
    // Levels 1 to 3 of the device table go to supplies 1 to 3: a table with 190, 900 and 170 there
    // sets them in that order. SupplyLevel0 is not used here.
    m_prog_api->Supply1Set(m_dev_parms->SupplyLevel1, 1);
    m_prog_api->Supply2Set(m_dev_parms->SupplyLevel2, 1);
    m_prog_api->Supply3Set(m_dev_parms->SupplyLevel3, 1);
}

// The supplies drop in the same order as they rose, not in reverse.
void KvAlgorithm::PowerDown()
{
    m_prog_api->Supply1Set(0, 1);
    m_prog_api->Supply2Set(0, 1);
    m_prog_api->Supply3Set(0, 1);
}

// Picks the way of destruction from the reported kind, since the object may sit on the heap or in
// the buffer pool. A null pointer is accepted, and a kind without a case is neither destroyed nor
// freed.
void KvAlgorithm::AlgorithmDestruct(KvAlgorithm* p)
{
    if (p == nullptr)
        return;
    switch (p->AlgoTypeGet()) {
    case ALGO_TYPE_FLASH_EXT_A:
    case ALGO_TYPE_FLASH_EXT_B:
        // Such kinds are deleted through the destructor that follows ProtectBlock.
        delete static_cast<FlashAlg*>(p);
        break;
    case ALGO_TYPE_FLASH64:
    case ALGO_TYPE_FLASH64_B:
    case ALGO_TYPE_FLASH64_C: {
        FlashAlg64* full = FlashAlg64::FromKv(p);
        // The flag is read from m_algo_type because an override of AlgoTypeGet may mask it off, as
        // FlashAlg64StandIn does.
        if (p->m_algo_type & ALGO_TYPE_POOL_FLAG) {
            dbgprintf("KvAlg Destruct: manual delete from LM_Phapi buffer\n");
            // Pool memory was not obtained with new, so the destructor is called by hand, and
            // before the block is given back. AlignedBufFree drops the newest block whatever the
            // pointer, so the algorithm must be the newest one left.
            full->~FlashAlg64();
            LM_Phapi::AlignedBufFree(full);
        } else {
            delete full;
        }
        break;
    }
    case ALGO_TYPE_FLASH64_HEAP:
        // This kind is deleted without a look at the pool flag, so such an object has to come from
        // new.
        delete FlashAlg64::FromKv(p);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- FlashAlg

FlashAlg::FlashAlg(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects)
    : KvAlgorithm(parms, pins, ALGO_TYPE_FLASH, PROG_API_FLASH), m_dev_sects(sects)
{
}

FlashAlg::FlashAlg(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects, ALGO_TYPE_E type)
    : KvAlgorithm(parms, pins, type, PROG_API_FLASH), m_dev_sects(sects)
{
}

// The cast is unchecked: api must be a FlashProgAPI or null. With null, NotSupported takes its
// other path.
void FlashAlg::ProgApiPtrSet(ProgAPI* api)
{
    KvAlgorithm::ProgApiPtrSet(api);
    m_flash_api = static_cast<FlashProgAPI*>(api);
}

// Without a host of its own the algorithm reports through theLM_Phapi, which passes the error to a
// registered host or else to the debug printer.
void FlashAlg::NotSupported(u16 line, const char* file)
{
    if (m_flash_api != nullptr)
        m_flash_api->ErrorRaise(ALG_ERR_NOT_SUPPORTED, line, file, nullptr);
    else
        theLM_Phapi.ExceptionThrow(ALG_ERR_NOT_SUPPORTED, line, file, nullptr);
}

// The numbers are fixed source lines of the interface named beside them, so moving code here does
// not change what is reported.
void FlashAlg::PowerUp() { NotSupported(28, kFlashAlgFile); }
void FlashAlg::PowerDown() { NotSupported(34, kFlashAlgFile); }
bool FlashAlg::IDCheck() { NotSupported(40, kFlashAlgFile); return false; }
int FlashAlg::BlankCheck() { NotSupported(47, kFlashAlgFile); return ALG_RESULT_NOT_SUPPORTED; }
int FlashAlg::Erase() { NotSupported(54, kFlashAlgFile); return ALG_RESULT_NOT_SUPPORTED; }
int FlashAlg::Program() { NotSupported(61, kFlashAlgFile); return ALG_RESULT_NOT_SUPPORTED; }
int FlashAlg::Protect() { NotSupported(68, kFlashAlgFile); return ALG_RESULT_NOT_SUPPORTED; }
int FlashAlg::Verify() { NotSupported(75, kFlashAlgFile); return ALG_RESULT_NOT_SUPPORTED; }
int FlashAlg::Read() { NotSupported(82, kFlashAlgFile); return ALG_RESULT_NOT_SUPPORTED; }
// From here on the result is 0, unlike the operations above, so the return value does not show the
// failure; the raised error does.
int FlashAlg::EraseBlock(int) { NotSupported(90, kFlashAlgFile); return 0; }
int FlashAlg::ProgramBlock(int) { NotSupported(98, kFlashAlgFile); return 0; }
int FlashAlg::ProtectBlock(int) { NotSupported(106, kFlashAlgFile); return 0; }
int FlashAlg::Function1(void*, int) { NotSupported(115, kFlashAlgFile); return 0; }
int FlashAlg::Function2(void*, int) { NotSupported(124, kFlashAlgFile); return 0; }
int FlashAlg::Function3(void*, int) { NotSupported(133, kFlashAlgFile); return 0; }
int FlashAlg::Op1(void*, int) { NotSupported(142, kFlashAlgFile); return 0; }
int FlashAlg::Op2(void*, int) { NotSupported(151, kFlashAlgFile); return 0; }
int FlashAlg::Op3(void*, int) { NotSupported(160, kFlashAlgFile); return 0; }

// ---------------------------------------------------------------- AlgImagePaging

bool AlgImagePaging::IsSupported(ALG_SUPPORT_QUERY_E query, void** out)
{
    // The slot is cleared before the query is looked at, so even a true answer for the base query
    // leaves it null.
    if (out != nullptr)
        *out = nullptr;
    return query == ALG_QUERY_BASE;
}

// ---------------------------------------------------------------- FlashAlg64

FlashAlg64::FlashAlg64(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects)
    : FlashAlg(parms, pins, sects, ALGO_TYPE_FLASH64)
{
}

void FlashAlg64::PowerUp() { NotSupported(27, kFlashAlg64File); }
void FlashAlg64::PowerDown() { NotSupported(33, kFlashAlg64File); }
bool FlashAlg64::IDCheck() { NotSupported(39, kFlashAlg64File); return false; }
int FlashAlg64::BlankCheck() { NotSupported(46, kFlashAlg64File); return ALG_RESULT_NOT_SUPPORTED; }
int FlashAlg64::Erase() { NotSupported(53, kFlashAlg64File); return ALG_RESULT_NOT_SUPPORTED; }
// Taking an ImagePageInfo makes this a separate function from the parameterless FlashAlg::Program,
// not an override of it; the same goes for Verify and Read.
int FlashAlg64::Program(ImagePageInfo&) { NotSupported(60, kFlashAlg64File); return ALG_RESULT_NOT_SUPPORTED; }
int FlashAlg64::Protect() { NotSupported(67, kFlashAlg64File); return ALG_RESULT_NOT_SUPPORTED; }
int FlashAlg64::Verify(ImagePageInfo&) { NotSupported(74, kFlashAlg64File); return ALG_RESULT_NOT_SUPPORTED; }
int FlashAlg64::Read(ImagePageInfo&) { NotSupported(81, kFlashAlg64File); return ALG_RESULT_NOT_SUPPORTED; }
int FlashAlg64::VerifySecProt() { NotSupported(90, kFlashAlg64File); return ALG_RESULT_NOT_SUPPORTED; }
int FlashAlg64::ReadSecProt() { NotSupported(96, kFlashAlg64File); return ALG_RESULT_NOT_SUPPORTED; }
int FlashAlg64::EraseBlock(int) { NotSupported(108, kFlashAlg64File); return 0; }
int FlashAlg64::ProgramBlock(int) { NotSupported(116, kFlashAlg64File); return 0; }
int FlashAlg64::ProtectBlock(int) { NotSupported(124, kFlashAlg64File); return 0; }
int FlashAlg64::Function1(void*, int) { NotSupported(133, kFlashAlg64File); return 0; }
int FlashAlg64::Function2(void*, int) { NotSupported(142, kFlashAlg64File); return 0; }
int FlashAlg64::Function3(void*, int) { NotSupported(151, kFlashAlg64File); return 0; }
int FlashAlg64::Op1(void*, int) { NotSupported(160, kFlashAlg64File); return 0; }
int FlashAlg64::Op2(void*, int) { NotSupported(169, kFlashAlg64File); return 0; }
int FlashAlg64::Op3(void*, int) { NotSupported(178, kFlashAlg64File); return 0; }
