#include "frame/LmAlgMain.h"

#include "frame/LM_Phapi.h"
#include "include/FlashAlg.h"
#include "include/LmSignals.h"
#include "nand/StdNand.h"
#include "nandhw/NANDAPI.h"
#include "platform/dbg.h"
#include "platform/kernel.h"

namespace {
// The kernel's debug variants are called with this source position.
const char* const kFileInfo = "file_info_unavailable";
constexpr int kLineInfo = 0;
}  // namespace

void LmModuleStaticInit()
{
    LM_Phapi::StaticInit();
    NANDHardwareAPI::StaticInit();
    StdNand::StaticInit();
}

void lm_alg_main()
{
    LmAlgInit();
    // LmAlgInit does not return; should it, the process stops itself.
    kernel::stop(kernel::current_process(kFileInfo, kLineInfo), kFileInfo, kLineInfo);
}

void LmAlgInit()
{
    static const kernel::SIGSELECT selectApi[] = {1, LM_ALG_API_SIG};
    static const kernel::SIGSELECT selectAny[] = {0};

    KvAlgorithm* alg = AlgoCreate();
    if (alg == nullptr) {
        dbgprintf("LmAlgInit():  Unable to create algorithm.\n");
    } else {
        // Only the interface signal is taken now; a destruction request waits its turn.
        kernel::SIGNAL* sig = kernel::receive(selectApi, kFileInfo, kLineInfo);
        // A signal too short to hold the pointer is refused like an unknown one.
        while (kernel::sigsize(&sig, kFileInfo, kLineInfo) < sizeof(LmAlgApiSig)) {
            dbgprintf("LmAlgInit(): Received unknown signal\n");
            kernel::free_buf(&sig, kFileInfo, kLineInfo);
            sig = kernel::receive(selectApi, kFileInfo, kLineInfo);
        }
        dbgprintf("LmAlgInit():  Received ptr to ProgAPI\n");
        alg->ProgApiPtrSet(static_cast<ProgAPI*>(reinterpret_cast<LmAlgApiSig*>(sig)->ptr));

        kernel::SIGNAL* reply = kernel::alloc(sizeof(LmAlgApiSig), LM_ALG_API_SIG, kFileInfo, kLineInfo);
        reinterpret_cast<LmAlgApiSig*>(reply)->ptr = alg;
        kernel::send(&reply, kernel::sender(&sig, kFileInfo, kLineInfo), kFileInfo, kLineInfo);
        dbgprintf("LmAlgInit():  Sent ptr to KvAlgorithm.\n");
        kernel::free_buf(&sig, kFileInfo, kLineInfo);
    }

    for (;;) {
        kernel::SIGNAL* sig = kernel::receive(selectAny, kFileInfo, kLineInfo);
        if (sig->sig_no == LM_ALG_DESTRUCT_SIG) {
            // Answered also when there is no algorithm (creation failed or already destroyed).
            if (alg != nullptr) {
                KvAlgorithm::AlgorithmDestruct(alg);
                alg = nullptr;
            }
            kernel::SIGNAL* reply = kernel::alloc(sizeof(LmAlgDestructSig), LM_ALG_DESTRUCT_SIG, kFileInfo, kLineInfo);
            kernel::send(&reply, kernel::sender(&sig, kFileInfo, kLineInfo), kFileInfo, kLineInfo);
        } else {
            dbgprintf("LmAlgInit(): Received unknown signal\n");
        }
        kernel::free_buf(&sig, kFileInfo, kLineInfo);
    }
}
