// A powered simulated programmer with the driver set up for this module's device
// (x16, 1024 + 32 words a page, four address cycles), and helpers that issue raw cycles.
#pragma once

#include <vector>

#include "include/ByteOrder.h"
#include "platform/bus.h"
#include "platform/cpu.h"
#include "tests/nandhw/NandApiFixture.h"

class NandBusFixture : public NandApiFixture {
protected:
    static constexpr u32 kBlocks = 8;
    static constexpr u32 kPages = 4;
    static constexpr u32 kPageWords = 1056;

    virtual u16 fpgaVersion() const { return 0x0008; }
    virtual u8 fpgaRevision() const { return 0; }

    sim::ProgrammerConfig programmerConfig() const override
    {
        sim::ProgrammerConfig c;
        c.fpgaVersion = fpgaVersion();
        c.fpgaRevision = fpgaRevision();
        c.device.blocks = kBlocks;
        c.device.pagesPerBlock = kPages;
        c.device.traceCapacity = 4096;
        return c;
    }

    void SetUp() override
    {
        NandApiFixture::SetUp();
        ASSERT_TRUE(createDriver().ok);
        if (api->SpeedUpInstalled())
            api->SetFPGADefaults();
        api->InitPins(PIN_CE, PIN_WE, PIN_A27, PIN_A28, PIN_A29);
        host().Supply1Set(190, 0);
        host().Supply3Set(170, 0);
        host().Supply2Set(900, 1);
        host().DriversEnable(1);
        host().PinLevelSet(PIN_WP, PIN_HIGH, 0, 0);
        host().PinLevelSet(PIN_CE, PIN_LOW, 0, 0);
    }

    void TearDown() override
    {
        host().PinLevelSet(PIN_CE, PIN_HIGH, 0, 0);
        host().DriversEnable(0);
        NandApiFixture::TearDown();
    }

    sim::NandDevice& dev(int s) { return *programmer().device(s); }

    void cmd(u8 c)
    {
        api->SetCLE(true);
        bus::wr16(api->DataPortAddr(), c);
        api->SetCLE(false);
    }

    // Column 0 and each socket's own row (block × pages + page), one cycle per byte.
    void address(const u32 rows[4])
    {
        for (int k = 0; k < 4; ++k) {
            u16 bytes[4];
            for (int s = 0; s < 4; ++s)
                bytes[s] = k < 2 ? 0 : static_cast<u16>((rows[s] >> (8 * (k - 2))) & 0xFF);
            api->AddrWriteSet(bytes);
        }
    }

    // Polls status until every active socket is ready; false after polls reads.
    bool waitReady(int polls = 5000)
    {
        bus::wr16(busmapCompare(), 0x0040);
        bus::wr16(busmapMask(), 0xFFBF);
        cmd(0x70);
        for (int i = 0; i < polls; ++i) {
            if (bus::rd16(api->DataPortAddr()) == 0)
                return true;
            busy_loop(10);
        }
        return false;
    }

    void programPage(const u32 rows[4], std::vector<u8>& bytes)
    {
        cmd(0x80);
        address(rows);
        api->DataWriteBuff16(reinterpret_cast<u16*>(bytes.data()), kPageWords);
        cmd(0x10);
        ASSERT_TRUE(waitReady());
    }

    // Page read set-up that leaves the devices putting out data from column 0.
    void readSetup(const u32 rows[4])
    {
        cmd(0x00);
        address(rows);
        cmd(0x30);
        ASSERT_TRUE(waitReady());
        cmd(0x00);
        bus::wr16(busmapMask(), 0x0000);
    }

    // A page of image bytes: 2112 bytes, each 16-bit item big-endian.
    static std::vector<u8> pattern(u32 seed)
    {
        std::vector<u8> b(kPageWords * 2);
        u32 x = seed * 2654435761u + 1;
        for (u8& v : b) {
            x = x * 1103515245u + 12345u;
            v = static_cast<u8>(x >> 16);
        }
        return b;
    }

    static std::vector<u16> items(const std::vector<u8>& bytes)
    {
        std::vector<u16> w(bytes.size() / 2);
        for (size_t i = 0; i < w.size(); ++i)
            w[i] = LoadBE16(&bytes[2 * i]);
        return w;
    }

    static busaddr_t busmapCompare() { return sim::busmap::COMPARE_WORD; }
    static busaddr_t busmapMask() { return sim::busmap::COMPARE_MASK_WORD; }
};
