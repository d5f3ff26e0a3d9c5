// Controller driver on the simulated programmer: per-word gang write and counting compare, and
// a whole page program through the CPU path and through the page state machine. Besides CPU
// time each benchmark reports the simulated time per page ("sim_us").
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "frame/LM_Phapi.h"
#include "nandhw/NANDAPI.h"
#include "platform/bus.h"
#include "platform/cpu.h"
#include "sim/Programmer.h"

namespace {

constexpr u32 kPageWords = 1056;

// A powered programmer with the driver set up for the device file's pins and page size.
struct Bench {
    explicit Bench(u16 version, u8 revision)
    {
        sim::ProgrammerConfig c;
        c.fpgaVersion = version;
        c.fpgaRevision = revision;
        c.device.blocks = 16;
        c.device.pagesPerBlock = 64;
        programmer = std::make_unique<sim::Programmer>(c);
        sim::Host& host = programmer->host();
        LM_Phapi::LMRegisterAPI(&host);
        LM_Phapi::m_initialized = false;
        api = NANDHardwareAPI::CreateObj();
        api->Initialize(&host, false);
        if (api->SpeedUpInstalled()) {
            api->SetFPGADefaults();
            NAND_API_PARMS p{kPageWords, 4, 16, 0, 1, 0};
            api->SM_InitNandParameters(&p);
            api->SM_Clear();
            api->SM_SetSwitchMask();
        }
        api->InitPins(PIN_CE, PIN_WE, PIN_A27, PIN_A28, PIN_A29);
        host.Supply2Set(900, 1);
        host.DriversEnable(1);
        host.PinLevelSet(PIN_WP, PIN_HIGH, 0, 0);
        host.PinLevelSet(PIN_CE, PIN_LOW, 0, 0);
        page.resize(kPageWords * 2);
        for (size_t i = 0; i < page.size(); ++i)
            page[i] = static_cast<u8>(i * 7 + 3);
    }
    ~Bench()
    {
        api->DeleteObj();
        programmer.reset();
        LM_Phapi::LMRegisterAPI(nullptr);
    }

    void cmd(u8 c)
    {
        api->SetCLE(true);
        bus::wr16(api->DataPortAddr(), c);
        api->SetCLE(false);
    }
    void address(u32 row)
    {
        for (int k = 0; k < 4; ++k) {
            const u16 b = k < 2 ? 0 : static_cast<u16>((row >> (8 * (k - 2))) & 0xFF);
            u16 bytes[4] = {b, b, b, b};
            api->AddrWriteSet(bytes);
        }
    }
    void waitReady()
    {
        bus::wr16(sim::busmap::COMPARE_WORD, 0x0040);
        bus::wr16(sim::busmap::COMPARE_MASK_WORD, 0xFFBF);
        cmd(0x70);
        while (bus::rd16(api->DataPortAddr()) != 0)
            busy_loop(10);
        bus::wr16(sim::busmap::COMPARE_MASK_WORD, 0);
    }
    void readSetup(u32 row)
    {
        cmd(0x00);
        address(row);
        cmd(0x30);
        waitReady();
        cmd(0x00);
    }
    u16* words() { return reinterpret_cast<u16*>(page.data()); }

    std::unique_ptr<sim::Programmer> programmer;
    NANDHardwareAPI* api = nullptr;
    std::vector<u8> page;
};

void BM_GangWrite16(benchmark::State& state)
{
    Bench b(0x0008, 0);
    b.cmd(0x80);
    b.address(0);
    for (auto _ : state)
        b.api->DataWriteBuff16(b.words(), kPageWords);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPageWords);
}
BENCHMARK(BM_GangWrite16);

void BM_CountingCompare16(benchmark::State& state)
{
    Bench b(0x0008, 0);
    b.cmd(0x80);
    b.address(1);
    b.api->DataWriteBuff16(b.words(), kPageWords);
    b.cmd(0x10);
    b.waitReady();
    u32 report[4];
    for (auto _ : state) {
        state.PauseTiming();
        b.readSetup(1);
        state.ResumeTiming();
        benchmark::DoNotOptimize(b.api->DataCompareBuff16(b.words(), kPageWords, 1, report));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPageWords);
}
BENCHMARK(BM_CountingCompare16);

void BM_PageProgramCpu(benchmark::State& state)
{
    Bench b(0x0008, 0);
    u32 row = 0;
    const u64 start = cpu::now_ns();
    for (auto _ : state) {
        b.cmd(0x80);
        b.address(row++ % (16 * 64));
        b.api->DataWriteBuff16(b.words(), kPageWords);
        b.cmd(0x10);
        b.waitReady();
    }
    state.counters["sim_us"] = benchmark::Counter(static_cast<double>(cpu::now_ns() - start) / 1000.0 / state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PageProgramCpu);

void BM_PageProgramStateMachine(benchmark::State& state)
{
    Bench b(0xF111, 6);
    u32 row = 0;
    bool second = false;
    const u64 start = cpu::now_ns();
    for (auto _ : state) {
        const u32 r = row++ % (16 * 64);
        u32 addr[5] = {0, 0, (r & 0xFF) * 0x01010101u, ((r >> 8) & 0xFF) * 0x01010101u, 0};
        b.api->SM_SetNandAddr(addr, second);
        b.api->CopyData2BRAM(b.page.data(), second, kPageWords * 2);
        b.api->SM_DataWriteBuff8(kPageWords, second);
        benchmark::DoNotOptimize(b.api->SM_ProgData_GetResult());
        second = !second;
    }
    state.counters["sim_us"] = benchmark::Counter(static_cast<double>(cpu::now_ns() - start) / 1000.0 / state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PageProgramStateMachine);

}  // namespace

BENCHMARK_MAIN();
