// The load module's configuration record and algorithm signature record: byte-exact,
// big-endian words, built at compile time.
#include <array>

#include "BuildIdentity.h"
#include "frame/LmAlgMain.h"

namespace {

constexpr char kConfigText[] =
    "OSE_LM_IDENTITY=6E41908B\n"
    "OSE_LM_STACK_SIZES=64,128,256,512,0x400,0x800,0x1000,0x2000\n"
    "OSE_LM_SIGNAL_SIZES=8,16,32,64,128,0x100,0x400,0x1000\n"
    "OSE_LM_POOL_SIZE=0x8000\n"
    "OSE_LM_SUPERVISOR_MODE=YES\n"
    "OSE_LM_MAIN_NAME=6E41908B\n"
    "OSE_LM_MAIN_STACK_SIZE=0x1000\n"
    "OSE_LM_MAIN_PRIORITY=20\n";
constexpr u32 kConfigTextLen = sizeof kConfigText - 1;
constexpr u32 kConfigMagic = 0x2BAD4ADA;
constexpr u32 kConfigTextArea = 4096;
static_assert(kConfigTextLen == 270, "configuration text length");

// Signature text: the build values come from the build identity (see cmake/BuildIdentity.cmake:
// the signature digits are the SHA-1 of the identity text).
constexpr char kSignatureText[] =
    "OS=OSE 4.3.1\n"
    "Compiler=" NANDALG_COMPILER_LINE "\n"
    "Builddate=" NANDALG_BUILD_DATE "\n"
    "Encryption=1\n"
    "Signature=" NANDALG_SIGNATURE;
constexpr char kBanner[] = "Quarrick Corporation Algorithm";
static_assert(sizeof kSignatureText <= 1000, "signature text fits its field");
static_assert(sizeof NANDALG_SIGNATURE == 41, "40 signature digits");

template <size_t N>
constexpr void putWordBE(std::array<u8, N>& a, size_t at, u32 v)
{
    a[at] = static_cast<u8>(v >> 24);
    a[at + 1] = static_cast<u8>(v >> 16);
    a[at + 2] = static_cast<u8>(v >> 8);
    a[at + 3] = static_cast<u8>(v);
}

template <size_t N>
constexpr void putText(std::array<u8, N>& a, size_t at, const char* text)
{
    for (size_t i = 0; text[i] != '\0'; ++i)
        a[at + i] = static_cast<u8>(text[i]);
}

constexpr std::array<u8, kLmConfigurationSize> makeConfiguration()
{
    std::array<u8, kLmConfigurationSize> r{};
    putWordBE(r, 0x00, kConfigMagic);
    putWordBE(r, 0x04, kConfigTextArea);
    putWordBE(r, 0x08, kConfigTextLen);
    // 0x14: the record's own address, relocated by a loader; there is none here, so 0.
    putText(r, 0x24, "OSE load module");
    putText(r, 0x44, kConfigText);
    return r;
}

constexpr std::array<u8, kAlgoSignatureSectionSize> makeSignature()
{
    std::array<u8, kAlgoSignatureSectionSize> r{};
    putText(r, 0, kBanner);
    putText(r, 40, kSignatureText);
    return r;
}

}  // namespace

// Placed in their own sections, where a loader looks for them.
__attribute__((section(".lmcon"), used)) const std::array<u8, kLmConfigurationSize> lm_configuration =
    makeConfiguration();
__attribute__((section(".algo_sig"), used)) const std::array<u8, kAlgoSignatureSectionSize> algo_signature =
    makeSignature();
