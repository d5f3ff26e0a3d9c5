// StdNand construction, Initialize and destruction.
#include "nand/StdNand.h"
#include "nand/StdNandDefs.h"

#include <cstring>

#include "BuildIdentity.h"
#include "frame/LM_Phapi.h"
#include "include/AlgError.h"
#include "platform/dbg.h"

namespace {

using namespace stdnand;

// Highest address-cycle style (0: 3 cycles; 1, 2, 4: 4; 3, 5, 6, 7: 5).
constexpr u32 kMaxAleStyle = 7;
// Highest value taken for the "Error bits allowed in one page" setting: 16 passes, 17 makes
// Initialize raise an error.
constexpr u32 kMaxErrBitsAllowed = 16;
// Bytes of the pre-programmed block list beyond the scheme's count.
constexpr u32 kPreProgExtraBytes = 5;

// Walks the fixed list StdNand::LEGACY_ADAPTERS. CtorInit keeps the answer in m_bLegacyAdapter,
// which decides whether the pinless constructor may go on and which is also handed to the hardware
// layer at Initialize.
bool IsLegacyAdapter(u32 adapter)
{
    for (u32 a : StdNand::LEGACY_ADAPTERS)
        if (a == adapter)
            return true;
    return false;
}

// Host memory of bytes for *p, unless *p holds some from an earlier Initialize; false after
// raising the memory error text when there is none (or bytes exceed what the host can give).
template <class T>
bool HostMemoryKeep(FlashProgAPI* api, T** p, u64 bytes, const char* text)
{
    // Memory kept from an earlier Initialize is neither resized nor cleared, so a given pointer
    // must ask for the same number of bytes every time, and a caller that needs known contents has
    // to fill the buffer itself.
    if (*p == nullptr) {
        // MemAlloc takes a 32-bit size. A larger request skips the call and leaves *p null, so it
        // ends in the same error as a host without memory instead of being cut to a small block.
        if (bytes <= 0xFFFFFFFFull)
            *p = static_cast<T*>(api->MemAlloc(static_cast<u32>(bytes)));
        if (*p == nullptr) {
            api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, text);
            return false;
        }
    }
    return true;
}

}  // namespace

const char* const StdNand::strSFVerfiyAfterProg = "Verify After Programming";
const char* const StdNand::strSFVerfiyLevel = "Verify Level";

// ---------------------------------------------------------------- construction

template <class... Args>
StdNand* StdNand::PlaceInPool(Args... args)
{
    // The object lives in an aligned buffer of LM_Phapi, not on the C++ heap. StdNand::operator
    // delete is the counterpart that hands the buffer back, so the two must always use the same
    // pool.
    void* mem = LM_Phapi::AlignedBufGet(sizeof(StdNand));
    if (mem == nullptr)
        return nullptr;
    // When the constructor throws, as CtorRefuse can make it do, there is no object to delete
    // later and placement new gives back no memory. The buffer is therefore returned here before
    // the exception travels on.
    try {
        return new (mem) StdNand(args...);
    } catch (...) {
        LM_Phapi::AlignedBufFree(mem);
        throw;
    }
}

// The CreateObj forms differ only in the constructor their argument list selects through
// PlaceInPool. Each answers null when the pool has no buffer, so callers have to check the result;
// a refusal by the constructor can leave as an exception instead.
StdNand* StdNand::CreateObj(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects, StdNandParams* params,
                            bool use8BitMarking)
{
    return PlaceInPool(parms, pins, sects, params, use8BitMarking);
}

StdNand* StdNand::CreateObj(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects, StdNandParamsPins* params,
                            u32 dieAvailStart, u32 dieImgStart, u32 dieAvailEnd, u32 dieImgEnd, u32 devAvailSize,
                            bool use8BitMarking)
{
    return PlaceInPool(parms, pins, sects, params, dieAvailStart, dieImgStart, dieAvailEnd, dieImgEnd, devAvailSize,
                       use8BitMarking);
}

StdNand* StdNand::CreateObj(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects, StdNandParamsPins* params,
                            NAND_OTP_Info* otp, u32 dieAvailStart, u32 dieImgStart, u32 dieAvailEnd, u32 dieImgEnd,
                            u32 devAvailSize, bool use8BitMarking)
{
    return PlaceInPool(parms, pins, sects, params, otp, dieAvailStart, dieImgStart, dieAvailEnd, dieImgEnd,
                       devAvailSize, use8BitMarking);
}

StdNand* StdNand::CreateObj(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects, StdNandParamsPins* params,
                            NAND_OTP_Info* otp, NandDieInfo* dies, u32 dieAvailStart, u32 dieImgStart,
                            u32 dieAvailEnd, u32 dieImgEnd, u32 devAvailSize, bool use8BitMarking)
{
    return PlaceInPool(parms, pins, sects, params, otp, dies, dieAvailStart, dieImgStart, dieAvailEnd, dieImgEnd,
                       devAvailSize, use8BitMarking);
}

// The form for devices described by sector groups. Its die and size values are 64 bits wide, yet
// Initialize still refuses any above 0xFFFFFFFF when it first builds the bad block scheme.
StdNand* StdNand::CreateObj(DEVPARMS* parms, DEVPINS* pins, DEVSECTORGROUPS* groups, StdNandParamsPins* params,
                            NAND_OTP_Info* otp, NandDieInfo* dies, DEVPARMS_64* parms64, ALGO_TYPE_E type,
                            u64 dieAvailStart, u64 dieImgStart, u64 dieAvailEnd, u64 dieImgEnd, u64 devAvailSize,
                            bool use8BitMarking)
{
    return PlaceInPool(parms, pins, groups, params, otp, dies, parms64, type, dieAvailStart, dieImgStart, dieAvailEnd,
                       dieImgEnd, devAvailSize, use8BitMarking);
}

// Runs after the destructor in a delete expression and returns the buffer that PlaceInPool took.
void StdNand::operator delete(void* p)
{
    if (p != nullptr)
        LM_Phapi::AlignedBufFree(p);
}

// Takes a parameter set without pins, so the control pins are fixed here and suit legacy adapters
// only; any other adapter is refused. Start block, wait states, die limits and default scheme keep
// the zero or null values of ClearMembers.
StdNand::StdNand(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects, StdNandParams* params, bool use8BitMarking)
    : FlashAlg64(parms, pins, sects)
{
    // Has to come first, because it overwrites nearly all members, the ones filled in below
    // included.
    ClearMembers();
    m_DevBlocks = params->NumBlocks;
    m_ImgBlocks = params->NumImageBlocks;
    m_PagesPerBlock = params->PagesPerBlock;
    m_BlkBadMax = params->BlkBadMax;
    m_MainWords = params->MainWordsPerPage;
    m_SpareWords = params->SpareWordsPerPage;
    m_AleStyle = params->AleStyle;
    m_read_timeout = params->ReadTimeout;
    m_reset_timeout = params->ResetTimeout;
    m_pinCE = PIN_CE;
    m_DataWidth = parms->DataWidth;
    m_bUse8BitBadBlockMarking = use8BitMarking;
    // Has to follow the assignments above, since the page size is computed from the main and spare
    // words and the mark position depends on m_bUse8BitBadBlockMarking. It also sets
    // m_bLegacyAdapter, which the next test reads.
    CtorInit();
    if (m_bLegacyAdapter) {
        m_pinWE = PIN_A6;
        m_pinOE = PIN_A7;
        m_pinALE = PIN_A5;
        m_pinCLE = PIN_A4;
        m_pinSE = PIN_A9;
        return;
    }
    // Either leaves by an exception or returns with the refusal recorded. In the second case the
    // object exists, but Initialize stops at the recorded text.
    CtorRefuse(__LINE__, "Obsolete ctor used; please use Parameterset with Pins");
}

StdNand::StdNand(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects, StdNandParamsPins* params, u32 dieAvailStart,
                 u32 dieImgStart, u32 dieAvailEnd, u32 dieImgEnd, u32 devAvailSize, bool use8BitMarking)
    : FlashAlg64(parms, pins, sects)
{
    ClearMembers();
    TakeParams(params, dieAvailStart, dieImgStart, dieAvailEnd, dieImgEnd, devAvailSize, use8BitMarking);
    FinishPinCtor();
}

StdNand::StdNand(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects, StdNandParamsPins* params, NAND_OTP_Info* otp,
                 u32 dieAvailStart, u32 dieImgStart, u32 dieAvailEnd, u32 dieImgEnd, u32 devAvailSize,
                 bool use8BitMarking)
    : FlashAlg64(parms, pins, sects)
{
    ClearMembers();
    TakeParams(params, dieAvailStart, dieImgStart, dieAvailEnd, dieImgEnd, devAvailSize, use8BitMarking);
    // Set only after ClearMembers, which would null it again.
    m_pOtpInfo = otp;
    FinishPinCtor();
}

StdNand::StdNand(DEVPARMS* parms, DEVPINS* pins, DEVSECTORS* sects, StdNandParamsPins* params, NAND_OTP_Info* otp,
                 NandDieInfo* dies, u32 dieAvailStart, u32 dieImgStart, u32 dieAvailEnd, u32 dieImgEnd,
                 u32 devAvailSize, bool use8BitMarking)
    : FlashAlg64(parms, pins, sects)
{
    ClearMembers();
    TakeParams(params, dieAvailStart, dieImgStart, dieAvailEnd, dieImgEnd, devAvailSize, use8BitMarking);
    m_pOtpInfo = otp;
    // With a table given here, Initialize builds no default one and the destructor leaves the
    // table alone, so it must outlive this object.
    m_pDieInfo = dies;
    FinishPinCtor();
}

StdNand::StdNand(DEVPARMS* parms, DEVPINS* pins, DEVSECTORGROUPS* groups, StdNandParamsPins* params,
                 NAND_OTP_Info* otp, NandDieInfo* dies, DEVPARMS_64* parms64, ALGO_TYPE_E type, u64 dieAvailStart,
                 u64 dieImgStart, u64 dieAvailEnd, u64 dieImgEnd, u64 devAvailSize, bool use8BitMarking)
    : FlashAlg64(parms, pins, nullptr)
{
    // This form names its own kind and describes the device by sector groups.
    m_algo_type = type;
    // These members may be set ahead of ClearMembers because it does not touch them. The kind set
    // above must be in place before FinishPinCtor, where CtorInit adds the pool flag to it.
    m_sector_groups = groups;
    m_dev_parms64 = parms64;
    ClearMembers();
    TakeParams(params, dieAvailStart, dieImgStart, dieAvailEnd, dieImgEnd, devAvailSize, use8BitMarking);
    m_pOtpInfo = otp;
    m_pDieInfo = dies;
    FinishPinCtor();
}

// Gives members their starting values without freeing anything, so it is for constructors only: on
// a working object it would lose the hardware object, the scheme and all buffers. Not every start
// value is zero; the ready mask, the verify divisor and the data file mark check, among others,
// begin with a working default.
void StdNand::ClearMembers()
{
    m_bb_mgr_p = nullptr;
    m_nand_hw_p = nullptr;
    m_AleStyle = 0;
    m_DevBlocks = m_ImgBlocks = m_BlkBadMax = 0;
    m_DieAvailStart = m_DieImgStart = m_DevAvailSize = m_DieAvailEnd = m_DieImgEnd = 0;
    m_StartBlock = 0;
    m_pOtpInfo = nullptr;
    m_PagesPerBlock = m_MainWords = m_SpareWords = m_PageWords = m_PageBytes = 0;
    m_read_timeout = m_reset_timeout = m_WaitStates = m_ErrBitsAllowed = 0;
    m_pinCE = m_pinWE = m_pinOE = m_pinALE = m_pinCLE = m_pinSE = PIN_NONE;
    m_DefaultBBScheme = nullptr;
    m_BBMarkCompare = 0;
    m_ReadyBitMask = 0x40;
    m_DataWidth = 0;
    m_BadBlkmarkOffset = 0;
    m_BBMarkCompMask = 0;
    m_VerifyLevelDiv = 1;
    m_bUse8BitBadBlockMarking = false;
    m_bLegacyAdapter = false;
    m_bCheckBBMarkInDataFile = true;
    m_bInitialized = false;
    m_bVerifyAfterProg = false;
    m_bResetBeforeProg = m_bResetBeforeRead = false;
    m_bForceOTPBlankCheck = false;
    m_bReadDone = false;
    m_bImageMarksChecked = false;
    m_PrimaryBadBlockInfo_p = m_SecondaryBadBlockInfo_p = nullptr;
    for (busaddr_t& r : m_pSktReadReg)
        r = 0;
    m_MarkBadResult = 2;
    m_pMarkBadCount = nullptr;
    m_pMarkBadList = nullptr;
    m_pMarkPageBuf = nullptr;
    m_MarkPages = 0;
    m_pBadBlockInfoSnapshot = nullptr;
    m_DisabledDutMask = 0;
    m_pDieInfo = nullptr;
    m_FirstCallFlags = 0xFF;
    m_BBHandlingType = 0;
    m_bFill00InitialBB = false;
    m_pPageFreeStatus = nullptr;
    m_pBlockLastFreeSpaceBgnPage = nullptr;
    m_bSkipFreePages = m_bSkipLastFreeSpace = false;
    m_uSdelayBusyPoll = 0;
    m_BBMarkStyle = m_BBDetection = 0;
    m_pPreProgBlocks = nullptr;
    m_ChipECCState = CHIP_ECC_NONE;
    m_bSafetyIDCheckOff = false;
    m_bDefaultDieInfo = false;
    m_PreProgEntries = 0;
    m_BBMarkPageCount = 0;
    m_ScanMarkCount = 0;
    // Starts the table with no position to judge: every entry is a skip, and the end mark sits at
    // index DEFAULT_BBMARK_POSITIONS, so the array needs one entry more than it has positions.
    for (BBMarkDescriptor& e : m_MarkTable)
        e = BBMARK_SKIP;
    m_MarkTable[DEFAULT_BBMARK_POSITIONS] = BBMARK_END;
    m_CtorRefusal = nullptr;
    m_CtorRefusalLine = 0;
}

// Copies the parameter set into members. The narrower constructors' 32-bit die values widen to 64
// bits on the way in. The data width comes from the device record, not from params, so the base
// constructor must already have set m_dev_parms.
void StdNand::TakeParams(const StdNandParamsPins* params, u64 dieAvailStart, u64 dieImgStart, u64 dieAvailEnd,
                         u64 dieImgEnd, u64 devAvailSize, bool use8BitMarking)
{
    m_AleStyle = params->AleStyle;
    m_DevBlocks = params->NumBlocks;
    m_ImgBlocks = params->NumImageBlocks;
    m_BlkBadMax = params->BlkBadMax;
    m_StartBlock = params->StartBlock;
    m_PagesPerBlock = params->PagesPerBlock;
    m_MainWords = params->MainWordsPerPage;
    m_SpareWords = params->SpareWordsPerPage;
    m_read_timeout = params->ReadTimeout;
    m_reset_timeout = params->ResetTimeout;
    m_WaitStates = params->WaitStates;
    m_pinCE = static_cast<PIN_NAME_E>(params->PinCE);
    m_pinWE = static_cast<PIN_NAME_E>(params->PinWE);
    m_pinOE = static_cast<PIN_NAME_E>(params->PinOE);
    m_pinALE = static_cast<PIN_NAME_E>(params->PinALE);
    m_pinCLE = static_cast<PIN_NAME_E>(params->PinCLE);
    m_pinSE = static_cast<PIN_NAME_E>(params->PinSE);
    m_DefaultBBScheme = params->DefaultBBScheme;
    m_DieAvailStart = dieAvailStart;
    m_DieImgStart = dieImgStart;
    m_DieAvailEnd = dieAvailEnd;
    m_DieImgEnd = dieImgEnd;
    m_DevAvailSize = devAvailSize;
    m_DataWidth = m_dev_parms->DataWidth;
    m_VerifyLevelDiv = 1;
    m_bUse8BitBadBlockMarking = use8BitMarking;
}

// Last step of every constructor that takes pins. The adapter check comes after CtorInit, so if
// CtorRefuse returns instead of throwing, the object is complete enough for its destructor.
void StdNand::FinishPinCtor()
{
    CtorInit();
    if (m_dev_parms->AdapterNum == ADAPTER_J418 && m_pinSE != PIN_A9)
        CtorRefuse(__LINE__, "m_pinSE must be A9 on adapter J418");
}

// Records the refusal before trying to throw, so that Initialize can report it to the host if
// ExceptionThrow returns. Only the pointer to text is kept, so text must stay valid as long as the
// object, as a string literal does.
void StdNand::CtorRefuse(u16 line, const char* text)
{
    m_CtorRefusal = text;
    m_CtorRefusalLine = line;
    try {
        theLM_Phapi.ExceptionThrow(ALG_ERR_SETUP, line, AlgSourceName(__FILE__), text);
    } catch (...) {
        // A constructor left by an exception never gets its destructor run, so the arrays CtorInit
        // allocated have to be freed here. Without an exception they stay and belong to the
        // destructor.
        ReleaseCtorArrays();
        throw;
    }
}

// Derives what the constructors share from the device record and the members already copied: mark
// position, reset flags, adapter kind, page sizes and the per-socket arrays. Main words, spare
// words and the 8-bit marking choice must be set before the call.
void StdNand::CtorInit()
{
    dbgprintf("StdNand CtorInit\n");
    m_algo_type |= ALGO_TYPE_POOL_FLAG;

    m_BBHandlingType = 0;
    m_bFill00InitialBB = false;
    m_BBMarkStyle = 0;
    m_BBDetection = 0;
    m_bSafetyIDCheckOff = false;
    m_pPageFreeStatus = nullptr;
    m_pBlockLastFreeSpaceBgnPage = nullptr;
    m_pPreProgBlocks = nullptr;
    m_pMarkPageBuf = nullptr;
    m_ChipECCState = CHIP_ECC_NONE;

    // Factory mark position and compare value.
    const u32 option = m_dev_parms->BBMarkOption;
    // The device record's own mark position wins when its valid flag is set. Otherwise the
    // position is 5 for an 8-bit device, 2 for a 16-bit device with 8-bit marking and 0 for any
    // other. Set bits of the compare value leave that part of the word out: 0xFF00 keeps only the
    // low byte, the only one an 8-bit device drives.
    const bool eightBit = m_dev_parms->DataWidth == 8;
    if (option & BBMARKOPT_WORD_VALID) {
        m_BBMarkCompare = eightBit ? 0xFF00 : 0;
        m_BadBlkmarkOffset = static_cast<u8>(option & BBMARKOPT_WORD_MASK);
    } else if (eightBit) {
        m_BBMarkCompare = 0xFF00;
        m_BadBlkmarkOffset = 5;
    } else if (m_bUse8BitBadBlockMarking) {
        m_BBMarkCompare = 0;
        m_BadBlkmarkOffset = 2;
    } else {
        m_BBMarkCompare = 0;
        m_BadBlkmarkOffset = 0;
    }

    m_bResetBeforeProg = (m_dev_parms->ResetFlags & RESET_BEFORE_PROGRAM) != 0;
    m_bResetBeforeRead = (m_dev_parms->ResetFlags & RESET_BEFORE_READ) != 0;
    m_bLegacyAdapter = IsLegacyAdapter(m_dev_parms->AdapterNum);

    m_ErrBitsAllowed = 0;
    // One counter and one list pointer per socket, value-initialised to 0 and null.
    m_pMarkBadCount = new i32[kNumSockets]();
    m_pMarkBadList = new u32*[kNumSockets]();

    // A word here is one unit of the device's data width. For example, 1024 main and 32 spare
    // words make 1056 words, which are 2112 bytes at 16 bits; an 8-bit device reaches the same
    // 2112 bytes with 2048 and 64 words.
    m_PageWords = m_MainWords + m_SpareWords;
    m_PageBytes = m_PageWords * (m_dev_parms->DataWidth / 8);

    m_bReadDone = false;
    m_pBadBlockInfoSnapshot = nullptr;
    m_uSdelayBusyPoll = 0;
}

// Called by CtorRefuse and by the destructor. The pointers are nulled after the delete, so a
// repeated call does nothing.
void StdNand::ReleaseCtorArrays()
{
    delete[] m_pMarkBadList;
    m_pMarkBadList = nullptr;
    delete[] m_pMarkBadCount;
    m_pMarkBadCount = nullptr;
}

// Fills the parameter block for the state machine from members. m_uSdelayBusyPoll must already
// hold its final value, so Initialize computes it before calling ControllerSetUp.
void StdNand::InitAPIParams(NAND_API_PARMS* p)
{
    *p = NAND_API_PARMS{};
    // Counted in words of the data width, main and spare together, not in bytes.
    p->PageSize = m_PageWords;
    // The style numbers are not ordered by length: style 3 has five address cycles, style 4 only
    // four. A new style needs its own case here and a higher kMaxAleStyle, because Initialize
    // refuses anything above that limit first.
    switch (m_AleStyle) {
    case 0:
        p->NumAddrBytes = 3;
        break;
    case 1:
    case 2:
    case 4:
        p->NumAddrBytes = 4;
        break;
    case 3:
    case 5:
    case 6:
    case 7:
        p->NumAddrBytes = 5;
        break;
    default:
        m_flash_api->ErrorRaise(ALG_ERR_SETUP, ALG_HERE, "m_AleStyle invalid");
        return;
    }
    p->DataWidth = m_DataWidth;
    p->WaitStates = m_WaitStates;
    // Either of the two access flags is enough to select the two-byte read command.
    p->TwoByteReadCmd = (m_dev_parms->AccessFlags & (ACCESS_TWO_CYCLE_READ | ACCESS_TWO_CYCLE_READ_EXT)) ? 1 : 0;
    p->uSdelayBusyPoll = m_uSdelayBusyPoll;
}

// Programs the controller from the members. The state machine parameters are loaded only when the
// speed-up is installed, defaults first and then this device's values; the pins are set in both
// cases.
void StdNand::ControllerSetUp()
{
    if (m_nand_hw_p->SpeedUpInstalled()) {
        NAND_API_PARMS p;
        InitAPIParams(&p);
        m_nand_hw_p->SetFPGADefaults();
        m_nand_hw_p->SM_InitNandParameters(&p);
    }
    m_nand_hw_p->InitPins(m_pinCE, m_pinWE, m_pinOE, m_pinALE, m_pinCLE);
}

// ---------------------------------------------------------------- Initialize

void StdNand::Initialize()
{
    // Can run more than once on the same object. The host buffers, the hardware object, the scheme
    // and the default die table are kept from the first run, while most settings are read again.
    // Every refusal is followed by a return, so a host whose ErrorRaise comes back does not carry
    // on with a half-prepared object.
    dbgprintf("*******StdNand was built at %s*******************\n", NANDALG_BUILD_DATE);
    FlashProgAPI* const api = m_flash_api;
    if (api == nullptr) {
        // Only the start-up exchange hands over a host; without one nothing can be set up.
        theLM_Phapi.ExceptionThrow(ALG_ERR_SETTING, ALG_HERE, "Initialization failed");
        return;
    }
    u32 value = 0;

    // What the constructor refused could not reach the host then: the object goes no further.
    if (m_CtorRefusal != nullptr) {
        // Reports the line stored by the constructor, so the message points at the refusal itself
        // and not at this call.
        api->ErrorRaise(ALG_ERR_SETUP, m_CtorRefusalLine, AlgSourceName(__FILE__), m_CtorRefusal);
        return;
    }
    // A time-out of 0 polls makes the ready wait answer at once: pages and erases would go to
    // busy devices and be lost unreported.
    if (m_dev_parms->ProgTimeout == 0) {
        api->ErrorRaise(ALG_ERR_SETUP, ALG_HERE, "Device record ProgTimeout is 0");
        return;
    }
    if (m_dev_parms->EraseTimeout == 0) {
        api->ErrorRaise(ALG_ERR_SETUP, ALG_HERE, "Device record EraseTimeout is 0");
        return;
    }

    // One byte per device block in each array. Their contents are not set here.
    if (!HostMemoryKeep(api, &m_PrimaryBadBlockInfo_p, m_DevBlocks, "No enough memory m_PrimaryBadBlockInfo_p") ||
        !HostMemoryKeep(api, &m_SecondaryBadBlockInfo_p, m_DevBlocks, "No enough memory m_SecondaryBadBlockInfo_p"))
        return;

    KvAlgorithm::Initialize();

    if (m_nand_hw_p == nullptr)
        m_nand_hw_p = NANDHardwareAPI::CreateObj();
    // The hardware object is created once but initialised on every run; an answer other than 0
    // counts as failure.
    if (m_nand_hw_p == nullptr || m_nand_hw_p->Initialize(api, m_bLegacyAdapter) != 0) {
        api->ErrorRaise(ALG_ERR_SETUP, ALG_HERE, "NandAPI initialize failed");
        return;
    }

    // A limit that is not below the number of device blocks is passed over without a message and
    // the parameter set's limit stays: with 1024 blocks, 1023 is taken and 1024 is not. The value
    // has to be settled before the scheme is built, because it is copied into the scheme's
    // parameters.
    if (api->SFValueGet("BB: max allowed", &value) && value < m_DevBlocks)
        m_BlkBadMax = value;

    // A 16-bit device with small pages describes its factory mark by the default table.
    const bool markTable = m_DataWidth == 16 && m_MainWords < kSmallPageMainWords;
    if (api->SFValueGet("BB: mark position", &value) && value < m_SpareWords) {
        // A position the one-byte offset or the table's 32 position entries cannot hold is
        // passed over like one beyond the spare area.
        if (value > 0xFF || (markTable && value >= DEFAULT_BBMARK_POSITIONS)) {
            dbgprintf("BB: mark position #%u cannot be used, ignored\n", value);
        } else {
            m_BadBlkmarkOffset = static_cast<u8>(value);
            if (markTable) {
                // Makes the named position the only one judged. With value 5, entry 5 becomes
                // BBMARK_WORD_ALL, the other 31 are skipped and the end mark stands at entry 32.
                // The mask setting below may still narrow that entry to one byte.
                for (u32 i = 0; i < DEFAULT_BBMARK_POSITIONS; ++i)
                    default_BBmark_16bitsmallpage[i] = BBMARK_SKIP;
                default_BBmark_16bitsmallpage[DEFAULT_BBMARK_POSITIONS] = BBMARK_END;
                default_BBmark_16bitsmallpage[value] = BBMARK_WORD_ALL;
            }
        }
    }

    // Starts from the compare value on every run, so a mask from an earlier run does not linger.
    // The setting counts only for devices wider than 8 bits without 8-bit marking, and 0xFFFF is
    // passed over because it would leave no bit to compare.
    m_BBMarkCompMask = m_BBMarkCompare;
    if (api->SFValueGet("BB: mark mask", &value) && value != 0xFFFF && m_DataWidth > 8 &&
        !m_bUse8BitBadBlockMarking) {
        m_BBMarkCompMask = static_cast<u16>(value);
        if (markTable) {
            // The mask chooses which part of the mark word the table's positions compare.
            u16 all = 0, any = 0;
            // Set mask bits are left out of the comparison, so 0xFF00 selects the low byte and
            // 0x00FF the high byte. For any other mask both values stay 0 and the table is left as
            // it is, though m_BBMarkCompMask still holds the mask.
            switch (m_BBMarkCompMask) {
            case 0x0000: all = BBMARK_WORD_ALL; any = BBMARK_WORD_ANY; break;
            case 0xFF00: all = BBMARK_LOBYTE_ALL; any = BBMARK_LOBYTE_ANY; break;
            case 0x00FF: all = BBMARK_HIBYTE_ALL; any = BBMARK_HIBYTE_ANY; break;
            default: break;
            }
            if (all != 0) {
                for (u32 i = 0; i < DEFAULT_BBMARK_POSITIONS; ++i) {
                    u16& e = default_BBmark_16bitsmallpage[i];
                    // Only the compared part changes, never the kind of test: with mask 0xFF00 a
                    // BBMARK_WORD_ALL entry becomes BBMARK_LOBYTE_ALL and a BBMARK_WORD_ANY entry
                    // BBMARK_LOBYTE_ANY. Skip entries and the end mark match neither test and
                    // stay.
                    if (e == BBMARK_WORD_ALL || e == BBMARK_LOBYTE_ALL || e == BBMARK_HIBYTE_ALL)
                        e = all;
                    else if (e == BBMARK_WORD_ANY || e == BBMARK_LOBYTE_ANY || e == BBMARK_HIBYTE_ANY)
                        e = any;
                }
            }
        }
    }
    dbgprintf("m_BlkBadMax = #%d, m_BadBlkmarkOffset = #%d, m_BBMarkCompMask = 0x%X\n", static_cast<int>(m_BlkBadMax),
              m_BadBlkmarkOffset, m_BBMarkCompMask);

    // Has to precede ControllerSetUp, which passes the delay on to the state machine.
    m_uSdelayBusyPoll = DevBusyPollDelayUs(m_dev_parms->ResetFlags);
    dbgprintf("m_uSdelayBusyPoll = #%d(uS)\n", static_cast<int>(m_uSdelayBusyPoll));

    // Without a valid style no command or address would go out and every operation would seem
    // to succeed: refused whatever the controller.
    if (m_AleStyle > kMaxAleStyle) {
        api->ErrorRaise(ALG_ERR_SETUP, ALG_HERE, "m_AleStyle invalid");
        return;
    }
    ControllerSetUp();
    // Program, verify and blank check load whole pages into the state machine's page buffers:
    // a page larger than a buffer is refused here, before any operation touches a device.
    if (!UseCpuForms() && !SmPageFits(m_PageBytes))
        return;

    BadBlockMgr::GetAllBBSchemes();

    // The scheme is built once per object. On a later run it keeps the parameters it was built
    // with, so a changed "BB: max allowed" does not reach it through this block.
    if (m_bb_mgr_p == nullptr) {
        // The scheme takes the die and size values as 32-bit words: a larger one is refused
        // rather than cut.
        const struct {
            const char* name;
            u64 value;
        } wide[] = {{"m_DieAvailStart", m_DieAvailStart},
                    {"m_DieImgStart", m_DieImgStart},
                    {"m_DieAvailEnd", m_DieAvailEnd},
                    {"m_DieImgEnd", m_DieImgEnd},
                    {"m_DevAvailSize", m_DevAvailSize}};
        for (const auto& w : wide) {
            if (w.value > 0xFFFFFFFFull) {
                api->ErrorRaise(ALG_ERR_SETUP, ALG_HERE, AlgFormat("%s does not fit 32 bits", w.name).c_str());
                return;
            }
        }
        BB_SCHEME_PARAMS params{};
        params.dev_blocks = m_DevBlocks;
        params.img_blocks = m_ImgBlocks;
        params.pages_per_blk = m_PagesPerBlock;
        params.blk_bad_max = m_BlkBadMax;
        // Main area only, in words; the spare words go separately in the next field.
        params.page_size = m_MainWords;
        params.spare_sz = m_SpareWords;
        params.flash_api = api;
        params.data_width = m_dev_parms->DataWidth;
        params.die_avail_start = static_cast<u32>(m_DieAvailStart);
        params.die_img_start = static_cast<u32>(m_DieImgStart);
        params.die_avail_end = static_cast<u32>(m_DieAvailEnd);
        params.die_img_end = static_cast<u32>(m_DieImgEnd);
        params.dev_avail_size = static_cast<u32>(m_DevAvailSize);
        m_bb_mgr_p = BadBlockMgr::Construct(&params, m_DefaultBBScheme);
        // A null scheme is not reported here: m_bInitialized stays false and the check after this
        // block raises the error.
        if (m_bb_mgr_p != nullptr) {
            // A scheme's own mark word counts only where the position can be judged: in the
            // spare area, and within the default table's position entries where it applies.
            const u32 offset = m_bb_mgr_p->GetBadBlockMarkOffset();
            // An offset of 0 is taken as the scheme naming none. Any other usable offset replaces
            // the one from the device record or from "BB: mark position", because this step runs
            // after both.
            if (offset != 0) {
                if (offset < m_SpareWords && offset <= 0xFF && (!markTable || offset < DEFAULT_BBMARK_POSITIONS))
                    m_BadBlkmarkOffset = static_cast<u8>(offset);
                else
                    dbgprintf("scheme mark offset #%u outside the spare area, ignored\n", offset);
            }
            // The program selection is taken before the scheme's Initialize and handed to
            // SchemeDeselectionsAdd after it, so these calls must stay on either side of it.
            // m_SchemeDeselected starts with one zero entry for each entry of that selection.
            // m_bInitialized turns true only when the whole sequence has run.
            std::vector<u8> before;
            if (!ProgramSelectionGet(before))
                return;
            m_SchemeDeselected.assign(before.size(), 0);
            m_bb_mgr_p->Initialize();
            SchemeDeselectionsAdd(before);
            m_bb_mgr_p->NewImageDataNotify();
            m_bInitialized = true;
        }
    }
    if (!m_bInitialized) {
        api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "Initialization failed");
        return;
    }
    // The settings and the scheme take only positions that can be judged; the device record's
    // (or the constructor's default) must be one too, or no factory mark would ever be read.
    if (m_BadBlkmarkOffset >= m_SpareWords) {
        api->ErrorRaise(ALG_ERR_SETUP, ALG_HERE,
                        AlgFormat("Bad block mark position #%d outside the spare area", m_BadBlkmarkOffset).c_str());
        return;
    }
    if (markTable && m_BadBlkmarkOffset >= DEFAULT_BBMARK_POSITIONS) {
        api->ErrorRaise(ALG_ERR_SETUP, ALG_HERE,
                        AlgFormat("Bad block mark position #%d beyond the default mark table", m_BadBlkmarkOffset)
                            .c_str());
        return;
    }

    (void)api->ParamTextGet(19);

    // The check is on by default; only a setting that is present and 0 turns it off.
    m_bCheckBBMarkInDataFile = true;
    if (api->SFValueGet("Check BB Marker In DataFile", &value) && value == 0)
        m_bCheckBBMarkInDataFile = false;

    m_ErrBitsAllowed = 0;
    if (api->SFValueGet("Error bits allowed in one page", &value)) {
        // Stored and logged before the range check, so the operator's log shows the value that was
        // refused.
        m_ErrBitsAllowed = value;
        api->EvtLogWrite(AlgFormat("Error bits allowed in one page=%d", static_cast<int>(value)).c_str());
        if (value > kMaxErrBitsAllowed) {
            api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE,
                            "Error bits allowed in one page exceeds maximum of 16");
            return;
        }
    }

    value = 0;
    m_bForceOTPBlankCheck = api->SFValueGet("Force OTP Blank Check", &value) && value != 0;
    if (m_bForceOTPBlankCheck)
        dbgprintf("Force OTP Blank Check Enabled \n");

    // Type 1 applies when the setting is absent. Type 0 stands for no bad block management and, as
    // the message below says, lets a full device erase include bad blocks.
    m_BBHandlingType = 1;
    if (api->SFValueGet("Bad block handling type", &value)) {
        m_BBHandlingType = value;
        if (value == 0)
            dbgprintf("Erase Bad Blocks will be allowed in EraseFullDevice as None BBM selected.\n");
    }

    value = 0;
    m_bFill00InitialBB = api->SFValueGet("Fill00 to Initial BB", &value) && value != 0;
    if (m_bFill00InitialBB)
        dbgprintf("For intial bad blocks, Fill main area of the pages which exist BB mark to 0x00\n");

    // The read-back registers of the sockets are consecutive: socket index s uses register
    // kSocketReadBackReg0 + s.
    for (int s = 0; s < kNumSockets; ++s)
        m_pSktReadReg[s] = api->RegAddrGet(kSocketReadBackReg0 + s);

    // Bit 6 is the ready bit of the usual NAND status byte. A device record with a valid ready-bit
    // entry replaces it.
    m_ReadyBitMask = 0x40;
    if (m_dev_parms->AccessFlags & ACCESS_READY_BIT_VALID) {
        m_ReadyBitMask = DevReadyBitMask(m_dev_parms->AccessFlags);
        dbgprintf("Ready Bit status is 0x%X\n", m_ReadyBitMask);
    }

    // Only 0 and 1 are accepted. Without the setting the member keeps its value, which is false
    // from construction on.
    if (api->SFValueGet(strSFVerfiyAfterProg, &value)) {
        api->EvtLogWrite(AlgFormat("%s=%d", strSFVerfiyAfterProg, static_cast<int>(value)).c_str());
        if (value == 0 || value == 1) {
            m_bVerifyAfterProg = value == 1;
        } else {
            api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE,
                            AlgFormat("Unexpected setting for %s", strSFVerfiyAfterProg).c_str());
            return;
        }
    }

    m_VerifyLevelDiv = 1;
    if (api->SFValueGet(strSFVerfiyLevel, &value)) {
        api->EvtLogWrite(AlgFormat("%s=%d", strSFVerfiyLevel, static_cast<int>(value)).c_str());
        // Turns a percentage into a divisor, 100 divided by the level: 25 gives 4 and 10 gives 10.
        // Levels outside these four are refused, not rounded.
        switch (value) {
        case 10: m_VerifyLevelDiv = 10; break;
        case 25: m_VerifyLevelDiv = 4; break;
        case 50: m_VerifyLevelDiv = 2; break;
        case 100: m_VerifyLevelDiv = 1; break;
        default:
            api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE,
                            AlgFormat("Unexpected setting for %s", strSFVerfiyLevel).c_str());
            return;
        }
    }

    if (!HostMemoryKeep(api, &m_pMarkPageBuf, m_PageBytes, "No enough memory m_pMarkPageBuf"))
        return;
    // All 0xFF is the erased state of NAND, so bytes nobody changes leave their cells
    // unprogrammed. The buffer is refilled on every run because its memory is kept.
    std::memset(m_pMarkPageBuf, 0xFF, m_PageBytes);

    value = 0;
    m_bSkipFreePages = api->SFValueGet("Skip Free Pages", &value) && value != 0;
    value = 0;
    m_bSkipLastFreeSpace = api->SFValueGet("Skip Last Free Space", &value) && value != 0;
    if (m_bSkipFreePages || m_bSkipLastFreeSpace) {
        if (m_bSkipFreePages)
            dbgprintf("Within a block, Free Pages which is filled with all 0xFF will skip programming\n");
        if (m_bSkipLastFreeSpace)
            dbgprintf("Within a block, The last Free spaces which all pages are filled with all 0xFF will skip "
                      "programming\n");
        // One bit per image page, the last byte partly used; one u16 per image block.
        const u64 statusBytes = (static_cast<u64>(m_ImgBlocks) * m_PagesPerBlock + 7) / 8;
        // Both sizes are worked out in 64 bits so that a large device cannot wrap them. With 1024
        // image blocks of 64 pages the status map takes 65536 bits, or 8192 bytes, and this array
        // 2048 bytes. The added 7 rounds up: 9 pages need 2 bytes.
        const u64 lastFreeBytes = static_cast<u64>(m_ImgBlocks) * 2;
        // Both arrays are taken even when only one of the two settings is on.
        if (!HostMemoryKeep(api, &m_pPageFreeStatus, statusBytes, "No enough space for m_pPageFreeStatus") ||
            !HostMemoryKeep(api, &m_pBlockLastFreeSpaceBgnPage, lastFreeBytes,
                            "No enough space for m_pBlockLastFreeSpaceBgnPage"))
            return;
        std::memset(m_pPageFreeStatus, 0, static_cast<size_t>(statusBytes));
        // Filling by bytes makes every 16-bit entry 0xFFFF.
        std::memset(m_pBlockLastFreeSpaceBgnPage, 0xFF, static_cast<size_t>(lastFreeBytes));
    }

    m_BBMarkStyle = 0;
    m_BBDetection = 0;
    // The host leaves the value untouched when the setting is absent, so the 0 stored just above
    // is what keeps the detection off by default.
    api->SFValueGet("bad block detection", &m_BBDetection);
    if (m_BBDetection != 0) {
        // Needs the scheme, so this step must stay behind its construction. A style other than the
        // three below ends Initialize with an error.
        m_BBMarkStyle = static_cast<u32>(m_bb_mgr_p->BB_QueryStyle());
        api->EvtLogWrite("WARNNING! Use BBM specified BB mark style, this should normally only be for "
                         "RE-PROGRAMMING!\n");
        api->EvtLogWrite("Please NOT put on programmed chips and blank chips together!\n");
        switch (m_BBMarkStyle) {
        case BBMARK_DEFAULT: api->EvtLogWrite("BBM Use BBMARK_DEFAULT BB mark style\n"); break;
        case BBMARK_PAGECHECK: api->EvtLogWrite("BBM Use BBMARK_PAGECHECK BB mark style\n"); break;
        case BBMARK_TABLE: api->EvtLogWrite("BBM Use BBMARK_TABLE BB mark style\n"); break;
        default:
            api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "Error: Unknown BB MARK STYLE");
            return;
        }
    }

    if (m_pDieInfo == nullptr) {
        if (DieNumber() > 1) {
            api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "Error: No die info while die numbers > 1");
            return;
        }
        m_pDieInfo = new NandDieInfo[1];
        // A single die on the device's own chip enable pin that spans all blocks, for example 0 to
        // 1023 on a device with 1024. m_bDefaultDieInfo records that this table is the object's
        // own, so that the destructor frees it but never one given by the caller.
        m_pDieInfo[0] = NandDieInfo{m_dev_parms->DevCode, m_pinCE, 0, m_DevBlocks - 1};
        m_bDefaultDieInfo = true;
    }

    dbgprintf("bad block detection is #%d\n", static_cast<int>(m_BBDetection));
    dbgprintf("StdNand::Initialize DieNumber = #%d\n", static_cast<int>(DieNumber()));
    if (m_dev_parms->AlgFlags & SUBTRACT_STARTBLK)
        dbgprintf("SUBTRACT_STARTBLK for die block translate = true\n");
    if (m_dev_parms->AlgFlags & ALGF_FORCE_CPU_MODE)
        dbgprintf("Force ORX2 to use std mode\n");
    if (m_PageBytes % 4 != 0)
        dbgprintf("Warnning, pagesize = #%dB not 4bytes aligned!\n", static_cast<int>(m_PageBytes));

    if (m_bb_mgr_p->BBMDisturbBlankCheck() != 0)
        dbgprintf("BBMDisturbBlankCheck return true, Please note it might not work properly while multi-die "
                  "supportted!\n");

    // Unlike the other buffers, this list is taken anew on every run with a nonzero count, because
    // the scheme may ask for a different number of blocks.
    const u32 preProg = m_bb_mgr_p->GetNumBlocksPreProg();
    if (preProg > 0) {
        api->MemFree(m_pPreProgBlocks);
        m_pPreProgBlocks = nullptr;
        // Cleared together with the pointer, so a failed allocation leaves no count without a list
        // behind it.
        m_PreProgEntries = 0;
        const u64 bytes = static_cast<u64>(preProg) + kPreProgExtraBytes;
        if (bytes <= 0xFFFFFFFFull)
            m_pPreProgBlocks = static_cast<u8*>(api->MemAlloc(static_cast<u32>(bytes)));
        if (m_pPreProgBlocks == nullptr) {
            api->ErrorRaise(ALG_ERR_SETTING, ALG_HERE, "No enough memory m_pPreProgBlocks");
            return;
        }
        std::memset(m_pPreProgBlocks, 0, static_cast<size_t>(bytes));
        // Counts the extra entries too: for 3 blocks the list has 8 bytes and m_PreProgEntries is
        // 8.
        m_PreProgEntries = static_cast<u32>(bytes);
        dbgprintf("#%d blocks needs to be pre-programmed!\n", static_cast<int>(preProg));
    }

    // An example of the format: block 5, page 3 is reported as 0x5003. Twelve bits hold page
    // indexes up to 4095.
    api->EvtLogWrite("While an addressed error report, The address is formatted as:\n");
    api->EvtLogWrite("BITS[31~12] == block index, BITS[11 ~ 0] == page index with in the block\n");

    // Switched back on at each run; only a nonzero setting turns the check off, and the log then
    // says so.
    m_bSafetyIDCheckOff = false;
    value = 0;
    if (api->SFValueGet("forcely close safety ID check", &value) && value != 0) {
        m_bSafetyIDCheckOff = true;
        api->EvtLogWrite("safety ID check(what is designed to make sure the chip is properly working while detect "
                         "BB) had been forcely closed, NOT recommend!\n");
    }
}

// ---------------------------------------------------------------- destruction

StdNand::~StdNand()
{
    // Takes apart what the constructor and Initialize built, and also copes with an object that
    // was never initialised, whose hardware object, scheme and buffers are still null. Hardware
    // object and scheme are ended through their own DeleteObj, not by delete.
    dbgprintf("StdNand dtor\n");
    if (m_nand_hw_p != nullptr) {
        m_nand_hw_p->DeleteObj();
        m_nand_hw_p = nullptr;
    }
    if (m_bb_mgr_p != nullptr) {
        m_bb_mgr_p->DeleteObj();
        m_bb_mgr_p = nullptr;
    }
    // Host memory exists only after Initialize, which needs the host.
    FlashProgAPI* const api = m_flash_api;
    if (api != nullptr) {
        api->MemFree(m_PrimaryBadBlockInfo_p);
        api->MemFree(m_SecondaryBadBlockInfo_p);
        api->MemFree(m_pMarkPageBuf);
    }
    m_PrimaryBadBlockInfo_p = m_SecondaryBadBlockInfo_p = m_pMarkPageBuf = nullptr;
    // Only forgotten, not freed: the OTP description came from the caller.
    m_pOtpInfo = nullptr;
    ReleaseCtorArrays();
    if (api != nullptr) {
        api->MemFree(m_pPageFreeStatus);
        api->MemFree(m_pBlockLastFreeSpaceBgnPage);
        api->MemFree(m_pPreProgBlocks);
    }
    m_pPageFreeStatus = nullptr;
    m_pBlockLastFreeSpaceBgnPage = nullptr;
    m_pPreProgBlocks = nullptr;
    // A run ended without power-down leaves its snapshot; the default die table is this
    // object's own.
    delete[] m_pBadBlockInfoSnapshot;
    m_pBadBlockInfoSnapshot = nullptr;
    // A die table passed to the constructor is the caller's and stays; only the one Initialize
    // allocated is deleted.
    if (m_bDefaultDieInfo)
        delete[] m_pDieInfo;
    m_pDieInfo = nullptr;
}
