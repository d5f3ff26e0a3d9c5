// The simulator's shortcuts change nothing that can be seen. A page that goes to the devices or
// comes from them in one piece, and the status polls answered from a busy device's held status,
// must give the same answers, virtual time, controller counters and device statistics, read at
// any moment, as the cycle-by-cycle path. A traced device takes no shortcut, so each scenario
// runs twice, traced and untraced, and every observation of the two runs is compared.
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bus.h"
#include "platform/cpu.h"
#include "sim/Programmer.h"

namespace {

using sim::FpgaController;
using sim::NandDevice;

u32 at(u32 offset) { return sim::busmap::FPGA_BASE + offset; }

// Items are 16 bits wide, so a page fills 528 words of data RAM; setPage and storePages both rely
// on this count, which also goes to SM_COUNT.
constexpr u32 kPageItems = 1056;
constexpr u32 MODE = 0x0414;         // 4 address cycles, two-cycle read, x16
// ORed into MODE, this makes a program start read the page back and compare it before the status
// settles.
constexpr u32 VERIFY_AFTER = 0x20;   // mode bit 5

// One run of a scenario: a programmer of four default devices on the accelerated controller,
// powered, with a page in data RAM 1 and block 2 + s page 1 in address set 1.
class Bench {
public:
    explicit Bench(bool traced)
    {
        // Supplies, drivers and pin levels come before the address set and the page, so a scenario
        // starts with the devices powered, write protection lifted and chip enable low.
        sim::ProgrammerConfig c;
        c.fpgaVersion = 0xF111;
        c.fpgaRevision = 6;
        m_programmer = std::make_unique<sim::Programmer>(c);
        sim::Host& h = m_programmer->host();
        h.Supply1Set(190, 0);
        h.Supply2Set(900, 1);
        h.DriversEnable(1);
        h.PinLevelSet(PIN_WP, PIN_HIGH, 0, 0);
        h.PinLevelSet(PIN_CE, PIN_LOW, 0, 0);
        // The trace switch is the sole difference between the two runs of a scenario, so a
        // mismatch in the logs can be put down to the shortcuts.
        for (int s = 0; s < 4; ++s)
            device(s).setTrace(traced);
        // Two column cycles, then the row's two bytes; socket s takes bits 8s..8s+7 of each.
        u32 words[4] = {0, 0, 0, 0};
        // The rows are 0x081, 0x0C1, 0x101 and 0x141 for sockets 0 to 3. Their low bytes make
        // words[2] = 0x4101C181 and their high bytes words[3] = 0x01010000.
        for (u32 s = 0; s < 4; ++s) {
            const u32 row = (2 + s) * 64 + 1;
            words[2] |= (row & 0xFF) << (8 * s);
            words[3] |= ((row >> 8) & 0xFF) << (8 * s);
        }
        for (u32 k = 0; k < 4; ++k)
            bus::wr32(at(FpgaController::ADDR_RAM + 4 * k), words[k]);
        setPage(0);
        bus::wr32(at(FpgaController::SM_MODE), MODE);
        bus::wr32(at(FpgaController::SM_COUNT), kPageItems);
        // Taken last, so that observe gives times counted from the end of the setup. The two runs
        // follow each other in one process, and absolute times would not be comparable.
        m_t0 = cpu::now_ns();
    }

    sim::Programmer& programmer() { return *m_programmer; }
    NandDevice& device(int s) { return *m_programmer->device(s); }
    FpgaController& fpga() { return m_programmer->fpga(); }

    // Data RAM 1: the page's items, two to a word; seed 0 all ones (a blank page).
    void setPage(u32 seed)
    {
        for (u32 w = 0; w < kPageItems / 2; ++w) {
            // The multiplier of w is odd, so no two words of a page are equal and an item sent or
            // compared out of place shows up.
            const u32 v = seed == 0 ? 0xFFFFFFFFu : (w * 0x9E3779B9u) ^ (seed * 0x85EBCA6Bu);
            bus::wr32(at(FpgaController::RAM1 + 4 * w), v);
        }
    }
    // Mode, count, page and address set must be in place before this write; they stay as last
    // written, so repeated starts need not set them again.
    void start(u32 command) { bus::wr32(at(FpgaController::SM_CONTROL), command); }

    // CPU cycles through the gang port (register 7 clear: every socket takes the same value).
    void cpuWrite(u32 line, u16 value)
    {
        // The latch line is high for just the one port write, which makes the value a command or
        // address cycle. The other bits of register 4 are kept, while `line` itself ends low
        // whatever it was before.
        const busaddr_t r4 = sim::busmap::reg(4);
        bus::wr32(r4, bus::rd32(r4) | line);
        bus::wr16(at(0x40), value);
        bus::wr32(r4, bus::rd32(r4) & ~line);
    }
    void cpuCommand(u8 c) { cpuWrite(fpga().cleBit(), c); }
    // 00h, column 0 and the row of block `block` page `page`, 30h, the status polled ready, 00h.
    void cpuLoad(u32 block, u32 page)
    {
        cpuCommand(0x00);
        // Block 5 page 2 gives row 322 = 0x142, sent as 0x42 and then 0x01, after the two zero
        // column cycles.
        const u32 row = block * 64 + page;
        for (u16 a : {u16(0), u16(0), static_cast<u16>(row & 0xFF), static_cast<u16>(row >> 8)})
            cpuWrite(fpga().aleBit(), a);
        cpuCommand(0x30);
        cpuCommand(0x70);
        // A gang read answers 0 when the sockets match the compare word in the bits the mask
        // leaves open, so the loop below ends once the ready bit is seen on them. Its bound keeps
        // a socket that never gets ready from hanging the test.
        bus::wr16(at(0x44), 0x40);               // compare word: ready
        bus::wr16(at(0x48), 0xFFBF);             // only the ready bit counts
        for (int i = 0; i < 100000 && bus::rd16(at(0x40)) != 0; ++i) {
        }
        // With the mask cleared, later gang reads compare all 16 bits again. The compare word
        // stays at 0x40 until gangReads writes its own.
        bus::wr16(at(0x48), 0);
        // Takes the devices from status output back to data output; without it the following reads
        // would return the status instead of the page.
        cpuCommand(0x00);
    }
    // Direct storage: page `page` of block `block` on each socket, each its own items.
    void storePages(u32 block, u32 page)
    {
        for (int s = 0; s < 4; ++s) {
            std::vector<u16> items(kPageItems);
            // The socket term keeps the four pages different: on page 2, item 0 is 0x0002 on
            // socket 0 and 0x1113 on socket 1. A read that mixes up sockets or columns therefore
            // changes the answers.
            for (u32 i = 0; i < kPageItems; ++i)
                items[i] = static_cast<u16>(i * 0x9E37u + static_cast<u32>(s) * 0x1111u + page);
            device(s).setPage(block, page, items);
        }
    }
    // Gang reads against the compare word `expected`, observed after every `every`-th; each
    // answer and the latches are observed too.
    void gangReads(std::vector<std::string>& log, u32 n, u32 every, u16 expected, int eventAfter = -1,
                   const std::function<void(Bench&)>& event = nullptr)
    {
        bus::wr16(at(0x44), expected);
        std::ostringstream answers;
        for (u32 i = 1; i <= n; ++i) {
            answers << bus::rd16(at(0x40)) << ' ';
            // The event falls between two reads and is observed at once, before the regular
            // observation of the same read. The default of -1 matches no read, as i starts at 1.
            if (static_cast<int>(i) == eventAfter && event) {
                event(*this);
                log.push_back(observe("event"));
            }
            // The last read is observed even when n is no multiple of `every`: 1064 reads at 97
            // give ten regular observations up to read 970 and one more at 1064.
            if (i % every == 0 || i == n) {
                std::ostringstream latches;
                for (int r = 13; r <= 16; ++r)
                    latches << ' ' << fpga().reg(r);
                log.push_back(observe("gang " + std::to_string(i) + latches.str() + " answers " + answers.str()));
                answers.str("");
            }
        }
    }
    // Single-socket reads of socket s.
    void singleReads(std::vector<std::string>& log, int s, u32 n, u32 every)
    {
        const busaddr_t r5 = sim::busmap::reg(5), r6 = sim::busmap::reg(6);
        // Selects single-socket access and puts the socket number in bits 8 and 9 of register 6;
        // socket 2 gives 0x0200. The socket enable bits above them are kept. The bit in register 5
        // stays set on return.
        bus::wr32(r5, bus::rd32(r5) | 0x0200);
        bus::wr32(r6, (bus::rd32(r6) & ~0x0300u) | static_cast<u32>(s) << 8);
        std::ostringstream answers;
        for (u32 i = 1; i <= n; ++i) {
            answers << bus::rd16(at(0x4C)) << ' ';
            if (i % every == 0 || i == n) {
                log.push_back(observe("single " + std::to_string(i) + " answers " + answers.str()));
                answers.str("");
            }
        }
    }
    // Not a passive read: while a page runs, a status read makes the machine poll the devices, so
    // the polling loop is what moves the page forward.
    u32 status() { return bus::rd32(at(FpgaController::SM_CONTROL)); }

    // Everything one can see, as one line.
    std::string observe(const std::string& what)
    {
        // Goes through the models' own accessors and makes no bus access, so observing adds
        // nothing to the register counts it prints. The last figure per socket is the program
        // count of block 2 + s page 1, the page that address set 1 points to.
        std::ostringstream o;
        const FpgaController::Counters& n = fpga().counters();
        o << what << " t=" << cpu::now_ns() - m_t0 << " sm=" << fpga().smStatus() << " run=" << fpga().smRunning()
          << " ctl=" << n.cpu.commands << ',' << n.cpu.addresses << ',' << n.cpu.dataWrites << ',' << n.cpu.dataReads
          << ',' << n.machine.commands << ',' << n.machine.addresses << ',' << n.machine.dataWrites << ','
          << n.machine.dataReads << ',' << n.singleReads << ',' << n.registerAccesses << ',' << n.statusReads << ','
          << n.smPrograms << ',' << n.smCompares << ',' << n.cpuCyclesWhileRunning << ',' << n.ramWritesWhileRunning;
        for (int s = 0; s < 4; ++s) {
            const sim::NandStats& d = device(s).stats();
            o << " d" << s << '=' << d.busyNs << ',' << d.pageReads << ',' << d.programs << ',' << d.erases << ','
              << d.resets << ',' << d.commands << ',' << d.addresses << ',' << d.dataIn << ',' << d.dataOut << ','
              << d.statusReads << ',' << d.ignoredWhileBusy << ',' << d.protocolErrors << ',' << d.addressErrors << ','
              << d.protectRefusals << ',' << device(s).faultCount() << ',' << device(s).storedPages() << ','
              << device(s).programCount(2 + static_cast<u32>(s), 1);
        }
        return o.str();
    }

    // Reads the status until it is 0 (or `limit` reads), observing after every `every`-th read
    // and after `event` (called once, after `eventAfter` reads, when given).
    void poll(std::vector<std::string>& log, u32 every, int eventAfter = -1,
              const std::function<void(Bench&)>& event = nullptr, u32 limit = 200000)
    {
        for (u32 i = 1; i <= limit; ++i) {
            // The event runs after this read but before its value is logged, so the line for the
            // same read already shows the event's effect on counters and time. If the status
            // reaches 0 earlier, the event never runs.
            const u32 st = status();
            if (static_cast<int>(i) == eventAfter && event) {
                event(*this);
                log.push_back(observe("event"));
            }
            if (st == 0 || i % every == 0)
                log.push_back(observe("read " + std::to_string(i) + " = " + std::to_string(st)));
            if (st == 0)
                return;
        }
        // Reached when a failed or timed-out socket holds the status above 0; the bound then ends
        // the scenario in both runs after the same number of reads.
        log.push_back(observe("limit"));
    }

private:
    std::unique_ptr<sim::Programmer> m_programmer;
    u64 m_t0 = 0;
};

struct Scenario {
    // Also becomes the test's name through the generator at the end, so it must be unique and made
    // of letters, digits or underscores.
    const char* name;
    u32 every;  // observe after every n-th status read
    std::function<void(Bench&, std::vector<std::string>&)> run;
};

// Program page 1, then a compare of it, then a blank check of page 1 of the next block.
void programAndCompare(Bench& b, std::vector<std::string>& log, u32 every, u32 mode = MODE, int eventAfter = -1,
                       const std::function<void(Bench&)>& event = nullptr)
{
    // The count and the address set are still those the Bench constructor wrote; seed 3 gives a
    // page that is not blank.
    bus::wr32(at(FpgaController::SM_MODE), mode);
    b.setPage(3);
    b.start(FpgaController::CTL_PROGRAM);
    log.push_back(b.observe("program"));
    b.poll(log, every, eventAfter, event);
    // Started without a reset in between, also when the program ended with a failure or at the
    // poll limit, so what the first page leaves behind is carried into the second.
    b.start(FpgaController::CTL_COMPARE);
    log.push_back(b.observe("compare"));
    b.poll(log, every);
    // The two result registers are read over the bus before observe runs, so its line includes the
    // time and the register accesses of those reads.
    log.push_back(b.observe("q=" + std::to_string(bus::rd32(at(FpgaController::SM_COMP_Q))) +
                            " bits=" + std::to_string(bus::rd32(at(FpgaController::SM_BIT_ERRORS)))));
}

std::vector<Scenario> scenarios()
{
    using Ev = std::function<void(Bench&)>;
    // By default the event comes after read 700 while observations come at multiples of 1000, so
    // it lands inside a stretch of polls that nobody has looked at yet. The event and its position
    // are captured by value because the Scenario outlives this call.
    const auto withEvent = [](const char* name, Ev ev, int after = 700) {
        return Scenario{name, 1000, [ev, after](Bench& b, std::vector<std::string>& log) {
                            programAndCompare(b, log, 1000, MODE, after, ev);
                        }};
    };
    return {
        {"ObservedAtEveryRead", 1, [](Bench& b, auto& log) { programAndCompare(b, log, 1); }},
        {"ObservedRarely", 997, [](Bench& b, auto& log) { programAndCompare(b, log, 997); }},
        {"VerifyAfterProgram", 50,
         [](Bench& b, auto& log) { programAndCompare(b, log, 50, MODE | VERIFY_AFTER); }},
        {"BlankCompare", 1,
         [](Bench& b, auto& log) {
             b.setPage(0);
             b.start(FpgaController::CTL_COMPARE);
             b.poll(log, 1);
             log.push_back(b.observe("q=" + std::to_string(bus::rd32(at(FpgaController::SM_COMP_Q)))));
         }},
        {"ProgramFailsOnOneSocket", 100,
         [](Bench& b, auto& log) {
             // Block 3 page 1 is what address set 1 holds for socket 1 (2 + 1), so the fault hits
             // the page about to be programmed.
             b.device(1).failProgram(3, 1);
             programAndCompare(b, log, 100);
         }},
        {"StuckSocketTimesOut", 5000,
         [](Bench& b, auto& log) {
             // A status that never returns to 0 takes poll to its 200000 reads; observing at
             // multiples of 5000 keeps that to 40 lines and the closing one.
             b.device(2).setStuckBusy(0);
             programAndCompare(b, log, 5000);
         }},
        withEvent("WriteProtectDropsMidWait", [](Bench& b) { b.programmer().host().PinLevelSet(PIN_WP, PIN_LOW, 0, 0); }),
        withEvent("ChipEnablePulseMidWait",
                  [](Bench& b) {
                      b.programmer().host().PinLevelSet(PIN_CE, PIN_HIGH, 0, 0);
                      b.programmer().host().PinLevelSet(PIN_CE, PIN_LOW, 0, 0);
                  }),
        withEvent("DeselectedMidWait", [](Bench& b) { b.programmer().host().PinLevelSet(PIN_CE, PIN_HIGH, 0, 0); }),
        withEvent("DriversOffMidWait", [](Bench& b) { b.programmer().host().DriversEnable(0); }),
        withEvent("DriversOffAndOnMidWait",
                  [](Bench& b) {
                      b.programmer().host().DriversEnable(0);
                      b.programmer().host().DriversEnable(1);
                  }),
        withEvent("PowerCycleMidWait",
                  [](Bench& b) {
                      b.programmer().host().Supply2Set(0, 1);
                      b.programmer().host().Supply2Set(900, 1);
                  }),
        withEvent("AbsentMidWait", [](Bench& b) { b.device(3).setAbsent(true); }),
        withEvent("StatsResetMidWait", [](Bench& b) { b.device(0).resetStats(); }),
        withEvent("CountersResetMidWait", [](Bench& b) { b.fpga().resetCounters(); }),
        withEvent("CpuPortReadMidWait", [](Bench&) { (void)bus::rd16(at(0x40)); }),
        withEvent("CpuResetCommandMidWait",
                  [](Bench& b) {
                      // Register 4 is changed through cell and setCell instead of bus writes, so
                      // the FFh command is the event's single bus access. The saved value is put
                      // back afterwards.
                      const u32 r4 = b.fpga().cell(sim::busmap::reg(4));
                      b.fpga().setCell(sim::busmap::reg(4), r4 | b.fpga().cleBit());
                      bus::wr16(at(0x40), 0xFF);
                      b.fpga().setCell(sim::busmap::reg(4), r4);
                  }),
        withEvent("MachineResetMidWait",
                  [](Bench& b) {
                      b.start(FpgaController::CTL_RESET);
                      b.start(0);
                  }),
        withEvent("TimingChangeMidWait",
                  [](Bench& b) {
                      // Starts from the current timing, so the other values stay. The new poll
                      // limit of 1200 still lies ahead of the 700 status reads already made.
                      FpgaController::Timing t = b.fpga().timing();
                      t.readCycleNs = 70;
                      t.smPollLimit = 1200;
                      b.fpga().setTiming(t);
                  }),
        withEvent("TraceSwitchedOnMidWait", [](Bench& b) { b.device(1).setTrace(true); }),
        withEvent("NewStartMidWait", [](Bench& b) { b.start(FpgaController::CTL_COMPARE); }, 10),
        // CPU reads of a page register through the data ports.
        {"CpuGangReadsOfAPageAndPastItsEnd", 97,
         [](Bench& b, auto& log) {
             b.storePages(5, 2);
             b.cpuLoad(5, 2);
             b.gangReads(log, kPageItems + 8, 97, 0x0000);
         }},
        {"CpuGangReadsObservedAtEveryRead", 1,
         [](Bench& b, auto& log) {
             b.storePages(5, 2);
             b.cpuLoad(5, 2);
             b.gangReads(log, 300, 1, 0xFFFF);
         }},
        {"CpuSingleAndGangReadsInTurn", 50,
         [](Bench& b, auto& log) {
             b.storePages(5, 2);
             b.cpuLoad(5, 2);
             // Leaves socket 2 read 100 items further than the others when the gang reads begin,
             // so the sockets no longer stand at a common column.
             b.singleReads(log, 2, 100, 50);
             b.gangReads(log, 100, 50, 0x1234);
             b.singleReads(log, 1, 100, 50);
             b.singleReads(log, 2, 100, 50);
         }},
        {"CpuReadsWithPerSocketCompareAndStuckLatch", 100,
         [](Bench& b, auto& log) {
             b.storePages(5, 2);
             // Bit 8 of register 14 sticks at 1 and bit 0 at 0. The register is one of the four
             // that gangReads logs, so the fault is visible in the observations.
             b.fpga().injectStuckBits(sim::busmap::reg(14), 0x0101, 0x0100);
             bus::wr32(sim::busmap::reg(26), bus::rd32(sim::busmap::reg(26)) | 0x0008);
             bus::wr32(sim::busmap::reg(1), 0x1111);
             b.cpuLoad(5, 2);
             b.gangReads(log, 500, 100, 0);
         }},
        {"CpuReadsWhileASocketLeavesTheRun", 50,
         [](Bench& b, auto& log) {
             b.storePages(5, 2);
             b.cpuLoad(5, 2);
             // 0x2000 is socket 1's enable bit in register 6. It goes out after read 200 and comes
             // back after read 100 of the second call, so 300 gang reads pass without it.
             b.gangReads(log, 400, 50, 0, 200, [](Bench&) {
                 const busaddr_t r6 = sim::busmap::reg(6);
                 bus::wr32(r6, bus::rd32(r6) & ~0x2000u);
             });
             b.gangReads(log, 200, 50, 0, 100, [](Bench&) {
                 const busaddr_t r6 = sim::busmap::reg(6);
                 bus::wr32(r6, bus::rd32(r6) | 0x2000u);
             });
         }},
        {"CpuReadsAcrossInterruptions", 50,
         [](Bench& b, auto& log) {
             b.storePages(5, 2);
             b.storePages(6, 0);
             b.cpuLoad(5, 2);
             // The events run in this order on one bench and their effects add up: tracing stays
             // on for device 2 and device 3 stays absent. Switching the drivers off for good comes
             // last, as nothing after it turns them on again.
             const std::vector<std::pair<const char*, std::function<void(Bench&)>>> events = {
                 {"stats", [](Bench& x) { (void)x.device(0).stats(); }},
                 {"reset stats", [](Bench& x) { x.device(1).resetStats(); }},
                 {"CE pulse",
                  [](Bench& x) {
                      x.programmer().host().PinLevelSet(PIN_CE, PIN_HIGH, 0, 0);
                      x.programmer().host().PinLevelSet(PIN_CE, PIN_LOW, 0, 0);
                  }},
                 {"read mode return", [](Bench& x) { x.cpuCommand(0x00); }},
                 {"trace on", [](Bench& x) { x.device(2).setTrace(true); }},
                 {"drivers off and on",
                  [](Bench& x) {
                      x.programmer().host().DriversEnable(0);
                      x.programmer().host().DriversEnable(1);
                  }},
                 {"absent", [](Bench& x) { x.device(3).setAbsent(true); }},
                 {"new load", [](Bench& x) { x.cpuLoad(6, 0); }},
                 {"drivers off", [](Bench& x) { x.programmer().host().DriversEnable(0); }},
             };
             for (const auto& [what, ev] : events) {
                 log.push_back(what);
                 b.gangReads(log, 120, 50, 0, 60, ev);
             }
         }},
        {"CpuReadThenMachineCompare", 200,
         [](Bench& b, auto& log) {
             // Block 2 page 1 is the page the machine compares on socket 0, so the CPU reads and
             // the compare against a blank page meet on the same stored items there.
             b.storePages(2, 1);
             b.cpuLoad(2, 1);
             b.gangReads(log, 400, 200, 0);
             b.setPage(0);
             b.start(FpgaController::CTL_COMPARE);
             b.poll(log, 200);
             b.gangReads(log, 400, 200, 0);
         }},
    };
}

// Found by GoogleTest through argument-dependent lookup; a failure then prints the scenario's name
// instead of the bytes of the struct.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class SimFastPaths : public testing::TestWithParam<Scenario> {};

TEST_P(SimFastPaths, AnswersTimeAndCountsAreThoseOfTheCycleByCyclePath)
{
    std::vector<std::string> logs[2];
    for (int traced = 0; traced < 2; ++traced) {
        // A fresh bench for each run, destroyed before the next is built. Index 0 is the untraced
        // run, which may take the shortcuts, and index 1 the traced one.
        Bench b(traced == 1);
        GetParam().run(b, logs[traced]);
        logs[traced].push_back(b.observe("end"));
    }
    // The loop below indexes both logs with the length of the first, so equal lengths are required
    // before it. The next check keeps a scenario that recorded almost nothing from passing.
    ASSERT_EQ(logs[0].size(), logs[1].size());
    ASSERT_GT(logs[0].size(), 2u);
    // Stops at the first difference: times and counters are running totals, so later lines would
    // mostly repeat the same deviation.
    for (size_t i = 0; i < logs[0].size(); ++i)
        ASSERT_EQ(logs[0][i], logs[1][i]) << "observation " << i;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SimFastPaths, testing::ValuesIn(scenarios()),
                         [](const testing::TestParamInfo<Scenario>& i) { return std::string(i.param.name); });

}  // namespace
