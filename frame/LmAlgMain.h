// The load module's main process and its start-up exchange with the host.
#pragma once

#include <array>

#include "include/NandTypes.h"

class KvAlgorithm;

// The module's main process entry (OSE_LM_MAIN_NAME).
void lm_alg_main();
// Creates the algorithm, hands it to the host on signal 3, then serves destruction
// requests (signal 4) for ever.
void LmAlgInit();
// The device file's factory: the new algorithm's KvAlgorithm part, or NULL.
KvAlgorithm* AlgoCreate();
// Brings the module's static data to the state a load gives it (on the controller board the
// loader's fresh data sections and the start-up code do this). A loader that keeps the module
// in memory from one load to the next runs it before it starts the module's process.
void LmModuleStaticInit();

// Fixed records the host's loader reads from the module.
constexpr u32 LM_CONFIGURATION_SIZE = 4164;
constexpr u32 ALGO_SIGNATURE_RECORD_SIZE = 1040;
constexpr u32 ALGO_SIGNATURE_SECTION_SIZE = 1052;
extern const std::array<u8, LM_CONFIGURATION_SIZE> lm_configuration;
extern const std::array<u8, ALGO_SIGNATURE_SECTION_SIZE> algo_signature;
