#include "device/TOS_TY9A0A111300KA_TFBGA130.h"

#include "frame/LmAlgMain.h"
#include "nand/StdNand.h"

namespace TOS_TY9A0A111300KA_TFBGA130 {

// Socket adapter this definition is made for.
constexpr u32 kAdapterNum = 733;

DEVPARMS _parms = {
    1,           // reserved
    kAdapterNum, // AdapterNum
    0x6400,      // reserved
    0x0098,      // MfrCode
    0x00B1,      // DevCode
    16,          // DataWidth
    0,           // reserved
    0x04200000,  // DevSizeWords: 1024 blocks x 64 pages x 1056 words
    1024,        // NumSectors
    130,         // SupplyLevel0
    190,         // SupplyLevel1
    900,         // SupplyLevel2
    170,         // SupplyLevel3
    0,           // reserved
    10000,       // EraseTimeout (polls)
    1000,        // ProgTimeout (polls)
    3,           // reserved
    BBMARKOPT_WORD_VALID | 0,     // BBMarkOption: factory mark in spare word 0
    ACCESS_TWO_CYCLE_READ,        // AccessFlags
    0,                            // ResetFlags
    ALGF_VERIFY_SETUP_IRQ_OFF,    // AlgFlags
    {0, 0, 0, 0, 0},
};

namespace {
struct BallPin {
    u32 entry;
    u32 pin;
    u32 kind;
};
// Connected balls; every other ball is not connected.
constexpr BallPin kConnected[] = {
    {2, PIN_A27, PIN_KIND_CONTROL},   // read enable
    {3, PIN_A29, PIN_KIND_CONTROL},   // CLE
    {4, PIN_VCC, PIN_KIND_SUPPLY},
    {5, PIN_CE, PIN_KIND_CONTROL},
    {6, PIN_WE, PIN_KIND_CONTROL},
    {12, PIN_WP, PIN_KIND_CONTROL},
    {13, PIN_A28, PIN_KIND_CONTROL},  // ALE
    {14, PIN_GND, PIN_KIND_GROUND},
    {104, PIN_D3, PIN_KIND_DATA},
    {105, PIN_D5, PIN_KIND_DATA},
    {106, PIN_D14, PIN_KIND_DATA},
    {107, PIN_D7, PIN_KIND_DATA},
    {110, PIN_D0, PIN_KIND_DATA},
    {111, PIN_D1, PIN_KIND_DATA},
    {112, PIN_D2, PIN_KIND_DATA},
    {113, PIN_D10, PIN_KIND_DATA},
    {114, PIN_VCC, PIN_KIND_SUPPLY},
    {115, PIN_D6, PIN_KIND_DATA},
    {116, PIN_D13, PIN_KIND_DATA},
    {117, PIN_D15, PIN_KIND_DATA},
    {121, PIN_D8, PIN_KIND_DATA},
    {122, PIN_D9, PIN_KIND_DATA},
    {123, PIN_D11, PIN_KIND_DATA},
    {124, PIN_D12, PIN_KIND_DATA},
    {125, PIN_GND, PIN_KIND_GROUND},
    {126, PIN_D4, PIN_KIND_DATA},
};

constexpr std::array<DEVPINS, kNumPins> makePins()
{
    std::array<DEVPINS, kNumPins> pins{};
    for (DEVPINS& p : pins)
        p = DEVPINS{PIN_NC, PIN_KIND_NC};
    for (const BallPin& b : kConnected)
        pins[b.entry] = DEVPINS{b.pin, b.kind};
    return pins;
}
}  // namespace

std::array<DEVPINS, kNumPins> _pins = makePins();

DEVSECTORS _sects[kNumSects] = {
    {0x00000000, 0x000107FF},  // block 0
    {0x041EF800, 0x041FFFFF},  // block 1023
};

StdNandParamsPins alg_params = {
    1024,     // NumBlocks
    1024,     // NumImageBlocks
    64,       // PagesPerBlock
    20,       // BlkBadMax
    1024,     // MainWordsPerPage
    32,       // SpareWordsPerPage
    2,        // AleStyle: 4 address cycles
    3500,     // ReadTimeout
    5000,     // ResetTimeout
    PIN_WE,   // PinWE
    PIN_A27,  // PinOE
    PIN_A28,  // PinALE
    PIN_A29,  // PinCLE
    PIN_CE,   // PinCE
    PIN_NONE, // PinSE
    nullptr,  // DefaultBBScheme: "Bad block handling type"
    0,        // StartBlock
    0,        // not read
    0,        // WaitStates
};

}  // namespace TOS_TY9A0A111300KA_TFBGA130

using namespace TOS_TY9A0A111300KA_TFBGA130;

KvAlgorithm* AlgoCreate()
{
    // No die or size limits of its own; the 16-bit device keeps its mark in both bytes.
    StdNand* alg = StdNand::CreateObj(&_parms, _pins.data(), _sects, &alg_params, 0, 0, 0, 0, 0, false);
    return alg != nullptr ? alg->AsKv() : nullptr;
}
