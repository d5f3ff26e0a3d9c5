// nandprog: drives the load module through a job on the simulated programmer.
//
// This first form loads the module (start-up signal 3), shows the device records the host reads,
// runs the job's operations in order and reports each one's result, then destroys the algorithm
// (signal 4) and unloads the module.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/LmAlgMain.h"
#include "include/FlashAlg64.h"
#include "platform/dbg.h"
#include "sim/ModuleLoader.h"
#include "sim/Programmer.h"

namespace {

void usage()
{
    std::puts("usage: nandprog [--debug]\n"
              "  Loads the algorithm on a simulated programmer with four sockets (scheme\n"
              "  \"Skip Bad Blocks\"), runs Initialize, PowerUp, IDCheck, Erase, BlankCheck,\n"
              "  Program, Verify, Read and PowerDown, and reports every result.\n"
              "  --debug  copy the module's debug output to standard error");
}

template <class R>
void report(const char* op, const sim::CallResult<R>& r, int* failures)
{
    if (r.ok) {
        if constexpr (std::is_void_v<R>)
            std::printf("  %-11s ok\n", op);
        else
            std::printf("  %-11s result %d\n", op, static_cast<int>(r.result));
        return;
    }
    ++*failures;
    std::printf("  %-11s error %u at %s line %u%s%s\n", op, r.error->code, r.error->file.c_str(), r.error->line,
                r.error->hasText ? ": " : "", r.error->text.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--debug") == 0) {
            dbg::to_stderr();
        } else {
            usage();
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }

    sim::Programmer programmer;
    sim::Host& host = programmer.host();
    host.setFeature("Bad block handling type", 1);  // Skip Bad Blocks
    sim::ModuleLoader loader;

    KvAlgorithm* kv = loader.load(lm_alg_main, &host);
    if (kv == nullptr) {
        std::puts("nandprog: the module did not answer the start-up signal (algorithm not created)");
        loader.destroy();
        return 1;
    }
    FlashAlg64* alg = FlashAlg64::FromKv(kv);

    const DEVPARMS* p = kv->GetDevParms();
    std::printf("module loaded: algorithm kind %u\n", kv->AlgoTypeGet());
    std::printf("device: manufacturer 0x%02X, device 0x%02X, x%u, %u sectors, %u words\n", p->MfrCode, p->DevCode,
                p->DataWidth, p->NumSectors, p->DevSizeWords);
    std::printf("supplies: %u / %u / %u / %u\n", p->SupplyLevel0, p->SupplyLevel1, p->SupplyLevel2, p->SupplyLevel3);
    const DEVSECTORS* s = alg->GetDevSectors();
    std::printf("sector records: 0x%08X-0x%08X, 0x%08X-0x%08X\n", s[0].StartAddr, s[0].EndAddr, s[1].StartAddr,
                s[1].EndAddr);

    // One window of the first block of an erased image.
    const u32 blockBytes = 64 * 2112;
    host.setImage(std::vector<u8>(blockBytes, 0xFF));
    const sim::ImageWindow w = host.windows(0, 1, blockBytes, 1).at(0);
    ImagePageInfo info{w.bufStart, w.bufLast, w.bufImageOffset, w.firstSector, w.numSectors, {0, 0, 0, 0}};

    int failures = 0;
    std::puts("job:");
    host.prepareRun();
    report("Initialize", host.call([&] { kv->Initialize(); }), &failures);
    host.prepareRun();
    report("PowerUp", host.call([&] { kv->PowerUp(); }), &failures);
    report("IDCheck", host.call([&] { return alg->IDCheck(); }), &failures);
    report("Erase", host.call([&] { return alg->Erase(); }), &failures);
    report("BlankCheck", host.call([&] { return alg->BlankCheck(); }), &failures);
    report("Program", host.call([&] { return alg->Program(info); }), &failures);
    report("Verify", host.call([&] { return alg->Verify(info); }), &failures);
    report("Read", host.call([&] { return alg->Read(info); }), &failures);
    report("PowerDown", host.call([&] { kv->PowerDown(); }), &failures);

    for (std::string line : host.eventLog()) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        std::printf("event log: %s\n", line.c_str());
    }

    const bool destroyed = loader.destroy();
    loader.unload();
    std::printf("algorithm %s, module unloaded\n", destroyed ? "destroyed" : "NOT destroyed");
    if (failures > 0)
        std::printf("%d operation(s) not carried out: this build's algorithm does not provide them yet\n", failures);
    return destroyed ? 0 : 1;
}
