// The NAND algorithm's program and verify passes on the simulated programmer: the device file's
// device in four sockets, "Skip Bad Blocks", on the standard controller (CPU-driven passes) and
// on the accelerated ones (page state machine). Each benchmark reports, per iteration, the
// simulated device time of the program pass and of the verify pass ("sim_program_ms",
// "sim_verify_ms") and their physical limit: the devices' own busy times plus the bus cycles
// that carry commands, addresses and page data ("limit_program_ms", "limit_verify_ms"). The
// wall time is the benchmark's own.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "frame/LM_Phapi.h"
#include "frame/LmAlgMain.h"
#include "include/FlashAlg64.h"
#include "platform/cpu.h"
#include "sim/Programmer.h"

namespace {

constexpr u32 kPagesPerBlock = 64;
constexpr u32 kPageBytes = (1024 + 32) * 2;
constexpr u32 kBlockBytes = kPagesPerBlock * kPageBytes;
// Blocks "Skip Bad Blocks" programs on the device file's device (1024 less 20 kept for bad ones).
constexpr u32 kDeviceImageBlocks = 1004;

// The controllers: index 0 standard, 1 0xF110 revision 3, 2 0xF111 revision 6.
struct Controller {
    const char* name;
    u16 version;
    u8 revision;
};
constexpr Controller kControllers[] = {{"standard", 0x0008, 0}, {"f110_rev3", 0xF110, 3}, {"f111_rev6", 0xF111, 6}};

// What one socket's device did: its busy time and the time of the cycles that reached it,
// data reads counted as page loads (status polls are not transfers).
u64 DeviceLimitNs(const sim::NandStats& d, const sim::FpgaController::Timing& t, u32 pageItems)
{
    return d.busyNs + (d.commands + d.addresses + d.dataIn) * t.writeCycleNs + d.pageReads * pageItems * t.readCycleNs;
}

// The algorithm of the device file, initialized and powered up, with an image of `blocks`
// blocks whose factory-mark words read erased.
struct Run {
    Run(u32 blocks, const Controller& c) : imageBlocks(blocks)
    {
        sim::ProgrammerConfig config;
        config.fpgaVersion = c.version;
        config.fpgaRevision = c.revision;
        programmer = std::make_unique<sim::Programmer>(config);
        sim::Host& host = programmer->host();
        host.setFeature("Bad block handling type", 1);
        LM_Phapi::LMRegisterAPI(&host);
        LM_Phapi::m_initialized = false;
        kv = AlgoCreate();
        kv->ProgApiPtrSet(&host);
        alg = FlashAlg64::FromKv(kv);
        host.prepareRun();
        kv->Initialize();
        host.prepareRun();
        kv->PowerUp();

        std::vector<u8> image(static_cast<size_t>(blocks) * kBlockBytes);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<u8>(i * 7 + (i >> 11));
        for (size_t page = 0; page < static_cast<size_t>(blocks) * kPagesPerBlock; ++page) {
            image[page * kPageBytes + 2048] = 0xFF;
            image[page * kPageBytes + 2049] = 0xFF;
        }
        host.setImage(std::move(image));
        const sim::ImageWindow w = host.windows(0, blocks, kBlockBytes, 0).at(0);
        info = ImagePageInfo{w.bufStart, w.bufLast, w.bufImageOffset, w.firstSector, w.numSectors, {0, 0, 0, 0}};
    }
    ~Run()
    {
        KvAlgorithm::AlgorithmDestruct(kv);
        programmer.reset();
        LM_Phapi::LMRegisterAPI(nullptr);
    }

    // One program pass and one verify pass over the image; false when either failed.
    bool programAndVerify(u64* programNs, u64* verifyNs, u64* programLimitNs, u64* verifyLimitNs)
    {
        sim::NandDevice& d = *programmer->device(0);
        const sim::FpgaController::Timing& t = programmer->fpga().timing();
        const u32 pageItems = kPageBytes / 2;
        d.resetStats();
        const u64 t0 = cpu::now_ns();
        const int p = alg->Program(info);
        const u64 t1 = cpu::now_ns();
        *programLimitNs += DeviceLimitNs(d.stats(), t, pageItems);
        d.resetStats();
        const int v = alg->Verify(info);
        *verifyLimitNs += DeviceLimitNs(d.stats(), t, pageItems);
        *programNs += t1 - t0;
        *verifyNs += cpu::now_ns() - t1;
        return p == 0 && v == 0 && programmer->host().failReports().empty();
    }

    u32 imageBlocks;
    std::unique_ptr<sim::Programmer> programmer;
    KvAlgorithm* kv = nullptr;
    FlashAlg64* alg = nullptr;
    ImagePageInfo info{};
};

// Program and verify of `blocks` blocks on the controller of the benchmark's argument.
void ProgramVerify(benchmark::State& state, u32 blocks)
{
    const Controller& c = kControllers[state.range(0)];
    state.SetLabel(c.name);
    Run run(blocks, c);
    u64 programNs = 0, verifyNs = 0, programLimitNs = 0, verifyLimitNs = 0;
    for (auto _ : state)
        if (!run.programAndVerify(&programNs, &verifyNs, &programLimitNs, &verifyLimitNs))
            state.SkipWithError("program or verify failed");
    const double n = static_cast<double>(state.iterations());
    const auto ms = [n](u64 ns) { return benchmark::Counter(static_cast<double>(ns) / 1e6 / n); };
    state.counters["sim_program_ms"] = ms(programNs);
    state.counters["sim_verify_ms"] = ms(verifyNs);
    state.counters["limit_program_ms"] = ms(programLimitNs);
    state.counters["limit_verify_ms"] = ms(verifyLimitNs);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * blocks * kBlockBytes * 4);
}

void BM_ProgramVerifyBlock(benchmark::State& state) { ProgramVerify(state, 1); }
BENCHMARK(BM_ProgramVerifyBlock)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProgramVerifyDevice(benchmark::State& state) { ProgramVerify(state, kDeviceImageBlocks); }
BENCHMARK(BM_ProgramVerifyDevice)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
