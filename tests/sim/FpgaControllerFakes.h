// Fake socket devices and a fixture for the controller model's tests: the controller attached to
// the bus with four recording devices, drivers on and every socket active.
#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bus.h"
#include "platform/cpu.h"
#include "sim/BusMap.h"
#include "sim/FpgaController.h"
#include "sim/SocketDevice.h"

namespace fpgatest {

namespace busmap = sim::busmap;
using Fpga = sim::FpgaController;

// Records every cycle and answers reads like a small NAND page register:
// 70h switches to status output (busy for busyPolls status reads after 10h or 30h, then
// readyStatus), 00h to data output from column 0; 10h stores the data cycles since 80h as the
// page. `answer`, when set, is the value of every read instead.
class FakeDevice : public sim::SocketDevice {
public:
    std::vector<std::string> log;
    std::optional<u16> answer;
    std::vector<u16> page;            // data output, from column 0
    std::map<size_t, u16> flips;      // column -> bits inverted on data output
    std::vector<u16> written;         // data cycles since the last 80h
    u16 readyStatus = 0xC0;
    int busyPolls = 0;                // -1: busy for ever
    bool programOnConfirm = true;

    void commandCycle(u16 v) override
    {
        add('C', v);
        switch (v) {
        case 0x80:
            written.clear();
            break;
        case 0x10:
            if (programOnConfirm)
                page = written;
            m_busyLeft = busyPolls;
            break;
        case 0x30:
            m_busyLeft = busyPolls;
            break;
        case 0x70:
            m_mode = Mode::Status;
            break;
        case 0x00:
            m_mode = Mode::Data;
            m_column = 0;
            break;
        default:
            break;
        }
    }
    void addressCycle(u16 v) override { add('A', v); }
    void dataWrite(u16 v) override
    {
        add('W', v);
        written.push_back(v);
    }
    u16 dataRead() override
    {
        log.push_back("R");
        if (answer)
            return *answer;
        if (m_mode == Mode::Status) {
            if (m_busyLeft != 0) {
                if (m_busyLeft > 0)
                    --m_busyLeft;
                return static_cast<u16>(readyStatus & ~0x40);
            }
            return readyStatus;
        }
        if (m_mode == Mode::Data) {
            const size_t c = m_column++;
            u16 w = c < page.size() ? page[c] : 0xFFFF;
            auto f = flips.find(c);
            if (f != flips.end())
                w = static_cast<u16>(w ^ f->second);
            return w;
        }
        return 0xFFFF;
    }

    // The log as "C80 A1 W1234 R ...", with `R×n` for n reads in a row.
    std::string trace() const
    {
        std::string out;
        for (size_t i = 0; i < log.size();) {
            size_t n = 1;
            if (log[i] == "R")
                while (i + n < log.size() && log[i + n] == "R")
                    ++n;
            if (!out.empty())
                out += ' ';
            out += log[i];
            if (n > 1)
                out += "x" + std::to_string(n);
            i += n;
        }
        return out;
    }
    void clear() { log.clear(); }

private:
    enum class Mode { Idle, Status, Data };
    void add(char kind, u16 v)
    {
        char text[8];
        std::snprintf(text, sizeof text, "%c%X", kind, v);
        log.emplace_back(text);
    }
    Mode m_mode = Mode::Idle;
    int m_busyLeft = 0;
    size_t m_column = 0;
};

inline busaddr_t at(u32 offset) { return busmap::FPGA_BASE + offset; }

class FpgaFixture : public ::testing::Test {
protected:
    Fpga fpga;
    FakeDevice dev[4];

    void SetUp() override
    {
        bus::attach(busmap::FPGA_BASE, busmap::FPGA_SIZE, &fpga);
        for (int s = 0; s < 4; ++s)
            fpga.attachSocket(s, &dev[s]);
        fpga.setDriversEnabled(true);
        bus::wr16(busmap::reg(6), 0xF000);
    }
    void TearDown() override { bus::detach(&fpga); }

    void clearLogs()
    {
        for (FakeDevice& d : dev)
            d.clear();
    }
    std::string traces() const
    {
        std::string out;
        for (int s = 0; s < 4; ++s)
            out += std::to_string(s) + ": " + dev[s].trace() + "\n";
        return out;
    }
    // CPU-driven cycles through the gang port with the default latch-line bits.
    static void command(u16 v)
    {
        bus::wr32(busmap::reg(4), Fpga::DEFAULT_CLE_BIT);
        bus::wr16(busmap::GANG_DATA_PORT, v);
        bus::wr32(busmap::reg(4), 0);
    }
    static void address(u16 v)
    {
        bus::wr32(busmap::reg(4), Fpga::DEFAULT_ALE_BIT);
        bus::wr16(busmap::GANG_DATA_PORT, v);
        bus::wr32(busmap::reg(4), 0);
    }
};

}  // namespace fpgatest
