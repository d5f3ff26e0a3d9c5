// The NAND algorithm's program and verify passes on the simulated programmer: the device file's
// device in four sockets, the standard controller (CPU-driven passes), "Skip Bad Blocks". Each
// benchmark reports, per iteration, the simulated device time of the program pass and of the
// verify pass ("sim_program_ms", "sim_verify_ms"); the wall time is the benchmark's own.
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

// The algorithm of the device file, initialized and powered up, with an image of `blocks`
// blocks whose factory-mark words read erased.
struct Run {
    explicit Run(u32 blocks) : imageBlocks(blocks)
    {
        programmer = std::make_unique<sim::Programmer>();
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
    bool programAndVerify(u64* programNs, u64* verifyNs)
    {
        const u64 t0 = cpu::now_ns();
        const int p = alg->Program(info);
        const u64 t1 = cpu::now_ns();
        const int v = alg->Verify(info);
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

void report(benchmark::State& state, u64 programNs, u64 verifyNs, u32 blocks)
{
    const double n = static_cast<double>(state.iterations());
    state.counters["sim_program_ms"] = benchmark::Counter(static_cast<double>(programNs) / 1e6 / n);
    state.counters["sim_verify_ms"] = benchmark::Counter(static_cast<double>(verifyNs) / 1e6 / n);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * blocks * kBlockBytes * 4);
}

void BM_ProgramVerifyBlock(benchmark::State& state)
{
    Run run(1);
    u64 programNs = 0, verifyNs = 0;
    for (auto _ : state)
        if (!run.programAndVerify(&programNs, &verifyNs))
            state.SkipWithError("program or verify failed");
    report(state, programNs, verifyNs, 1);
}
BENCHMARK(BM_ProgramVerifyBlock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProgramVerifyDevice(benchmark::State& state)
{
    Run run(kDeviceImageBlocks);
    u64 programNs = 0, verifyNs = 0;
    for (auto _ : state)
        if (!run.programAndVerify(&programNs, &verifyNs))
            state.SkipWithError("program or verify failed");
    report(state, programNs, verifyNs, kDeviceImageBlocks);
}
BENCHMARK(BM_ProgramVerifyDevice)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
