// Fixture of the OTP tests: a test device record with one-time-programmable areas (entry
// commands, confirm flags, areas), the simulated devices' OTP areas to match, the algorithm built
// from it and powered up, and a reader of the devices' cycle traces that picks out each OTP
// access.
#pragma once

#include <string>
#include <vector>

#include "tests/support/NandAlgFixture.h"

namespace nandtest {

using testkit::Cycle;
using testkit::CycleKind;

// The device and its OTP description.
struct OtpSetup {
    u32 dataWidth = 16;
    u32 aleStyle = 2;
    u32 blocks = 8;
    u32 pagesPerBlock = 4;
    u32 accessFlags = ACCESS_TWO_CYCLE_READ;
    u8 cmdFlags = OTP_READ_CONFIRM | OTP_PROG_CONFIRM;
    std::vector<u8> entry = {0x29, 0x17, 0x04, 0x19};
    // Host sectors 8 and 9 carry the areas: page 2 of block 0, and block 1 from column 0x10.
    std::vector<NAND_OTP_Area> areas = {{8, 0, 2, 0}, {9, 1, 0, 0x10}};
    // Non-empty: the algorithm is built with these sector groups and no sector list.
    std::vector<DEVSECTORGROUPS> groups;
    // Non-empty: a multi-die device with die-relative block numbers.
    std::vector<NandDieInfo> dies;
    // Host sectors of the device record (blocks plus OTP sectors); 0: blocks + 2.
    u32 numSectors = 0;
};

// One OTP access in a device trace: what followed the entry commands up to the next command
// that is not the access's own confirm.
struct Access {
    u16 command = 0;            // 00h or 80h
    std::vector<u16> address;   // address bytes
    std::vector<u16> confirms;  // commands after the address (read) or after the data (program)
    size_t dataIn = 0;
    size_t dataOut = 0;
};

// Every access that follows the entry commands in a trace.
inline std::vector<Access> accesses(const std::vector<Cycle>& trace, const std::vector<u8>& entry)
{
    std::vector<Access> out;
    for (size_t i = 0; i + entry.size() < trace.size(); ++i) {
        bool match = true;
        for (size_t k = 0; k < entry.size() && match; ++k)
            match = trace[i + k].kind == CycleKind::Command && trace[i + k].value == entry[k];
        if (!match)
            continue;
        size_t j = i + entry.size();
        Access a;
        a.command = trace[j++].value;
        for (; j < trace.size(); ++j) {
            const Cycle& c = trace[j];
            if (c.kind == CycleKind::Command) {
                // A reset or status command belongs to what comes next.
                if (c.value == 0xFF || c.value == 0x70)
                    break;
                a.confirms.push_back(c.value);
            } else if (c.kind == CycleKind::Address) {
                a.address.push_back(c.value);
            } else if (c.kind == CycleKind::DataIn) {
                ++a.dataIn;
            } else {
                ++a.dataOut;
            }
        }
        out.push_back(a);
        i = j - 1;
    }
    return out;
}

// A window over bytes [start, start + bytes) of a buffer.
inline ImagePageInfo window(u8* start, size_t bytes, u32 offset, u32 firstSector, u32 numSectors)
{
    ImagePageInfo w{};
    w.BufStart = start;
    w.BufLast = start + bytes - 1;
    w.BufImageOffset = offset;
    w.FirstSector = firstSector;
    w.NumSectors = numSectors;
    return w;
}

}  // namespace nandtest

class OtpFixture : public NandAlgFixture {
protected:
    using OtpSetup = nandtest::OtpSetup;

    // The test's device; a parameterized fixture answers its parameter.
    virtual OtpSetup setup() const { return OtpSetup(); }

    void configure() override
    {
        s = setup();
        parms.DataWidth = static_cast<u8>(s.dataWidth);
        parms.AccessFlags = s.accessFlags;
        parms.NumSectors = s.numSectors != 0 ? s.numSectors : s.blocks + 2;
        params.NumBlocks = params.NumImageBlocks = s.blocks;
        params.PagesPerBlock = s.pagesPerBlock;
        params.AleStyle = s.aleStyle;
        if (s.dies.size() > 1)
            parms.AlgFlags |= (static_cast<u32>(s.dies.size() - 1) << ALGF_DIES_SHIFT) | SUBTRACT_STARTBLK;

        areas = s.areas;
        otp = NAND_OTP_Info{};
        otp.NumAreas = static_cast<i32>(areas.size());
        otp.NumEntryCmds = static_cast<u8>(s.entry.size());
        std::copy(s.entry.begin(), s.entry.begin() + std::min<size_t>(s.entry.size(), sizeof otp.EntryCmds),
                  otp.EntryCmds);
        otp.CmdFlags = s.cmdFlags;
        otp.ReadConfirmCmd = 0x30;
        otp.ProgConfirmCmd = 0x10;
        otp.Areas = areas.empty() ? nullptr : areas.data();
        groups = s.groups;
        dies = s.dies;
        // The device file's form of a sector list: the first and the last block only.
        const u32 blockWords = s.pagesPerBlock * (params.MainWordsPerPage + params.SpareWordsPerPage);
        sects[0] = DEVSECTORS{0, blockWords - 1};
        sects[1] = DEVSECTORS{(s.blocks - 1) * blockWords, s.blocks * blockWords - 1};
    }

    sim::NandConfig deviceConfig() const override
    {
        sim::NandConfig c = NandAlgFixture::deviceConfig();
        c.traceCapacity = 1u << 17;
        for (const NAND_OTP_Area& a : s.areas) {
            sim::NandOtpArea o;
            o.entryCmds = s.entry;
            // The address carries the die-relative block on a multi-die device.
            o.block = a.Block - dieOf(a.Block).FirstBlock;
            o.page = a.Page;
            o.readConfirm = (s.cmdFlags & OTP_READ_CONFIRM) ? 0x30 : -1;
            o.progConfirm = (s.cmdFlags & OTP_PROG_CONFIRM) ? 0x10 : -1;
            c.otp.push_back(o);
        }
        if (!s.dies.empty())
            c.dies.clear();
        for (const NandDieInfo& d : s.dies)
            c.dies.push_back(sim::NandDie{static_cast<u16>(d.DevCode), d.PinCE, d.FirstBlock, d.LastBlock});
        c.dieRelativeBlocks = s.dies.size() > 1;
        return c;
    }

    NandDieInfo dieOf(u32 block) const
    {
        for (const NandDieInfo& d : s.dies)
            if (d.FirstBlock <= block && block <= d.LastBlock)
                return d;
        return NandDieInfo{0, PIN_CE, 0, s.blocks - 1};
    }

    // The algorithm built from the records (sector groups when the setup has them, the die
    // table when it has one), initialized and powered up; every device trace on and empty.
    void poweredUp()
    {
        using testkit::StdNandProbe;
        if (!groups.empty())
            alg = StdNandProbe::Create(&parms, static_cast<DEVPINS*>(nullptr), groups.data(), &params, &otp,
                                       static_cast<NandDieInfo*>(nullptr), static_cast<DEVPARMS_64*>(nullptr),
                                       AlgorithmTypes::ALGO_TYPE_FLASH64, u64{0}, u64{0}, u64{0}, u64{0}, u64{0},
                                       false);
        else if (!dies.empty())
            alg = StdNandProbe::Create(&parms, static_cast<DEVPINS*>(nullptr), sects, &params, &otp, dies.data(), 0u, 0u,
                                       0u, 0u, 0u, false);
        else
            alg = StdNandProbe::Create(&parms, static_cast<DEVPINS*>(nullptr), sects, &params, &otp, 0u, 0u, 0u, 0u,
                                       0u, false);
        ASSERT_NE(alg, nullptr);
        alg->ProgApiPtrSet(&host());
        const auto init = initialize();
        ASSERT_TRUE(init.ok) << init.error->text;
        const auto up = host().call([&] { alg->PowerUp(); });
        ASSERT_TRUE(up.ok) << up.error->text;
        ASSERT_TRUE(host().failReports().empty());
        for (int k = 0; k < 4; ++k) {
            device(k)->setTrace(true);
            device(k)->clearTrace();
        }
        host().clearTrace();
        debug.clear();
    }

    sim::CallResult<int> programOtp(ImagePageInfo& w) { return host().call([&] { return alg->ProgramOTP(w); }); }
    sim::CallResult<int> verifyOtp(ImagePageInfo& w) { return host().call([&] { return alg->VerifyOTP(w); }); }
    sim::CallResult<int> readOtp(ImagePageInfo& w) { return host().call([&] { return alg->ReadOTP(w); }); }
    sim::CallResult<int> blankCheckOtp() { return host().call([&] { return alg->BlankCheckOTP(); }); }

    std::vector<nandtest::Access> accessesOn(int socket) { return nandtest::accesses(trace(socket), s.entry); }
    size_t hostTraceCount(const std::string& line)
    {
        return static_cast<size_t>(std::count(host().trace().begin(), host().trace().end(), line));
    }

    OtpSetup s;
    NAND_OTP_Info otp{};
    std::vector<NAND_OTP_Area> areas;
    std::vector<DEVSECTORGROUPS> groups;
    std::vector<NandDieInfo> dies;
    DEVSECTORS sects[2] = {};
};
