/*
 * Turns a device's definition records into a configuration with a single die; fields not set here,
 * such as timing, OTP areas and extra ID bytes, keep their defaults.
 */
#include "sim/NandConfig.h"

namespace sim {

NandConfig NandConfig::fromDeviceRecords(const DEVPARMS& dev, const StdNandParamsPins& params)
{
    NandConfig c;
    c.blocks = params.NumBlocks;
    c.pagesPerBlock = params.PagesPerBlock;
    c.mainItems = params.MainWordsPerPage;
    c.spareItems = params.SpareWordsPerPage;
    c.dataWidth = dev.DataWidth;
    c.addressStyle = params.AleStyle;
    c.twoCycleRead = (dev.AccessFlags & ACCESS_TWO_CYCLE_READ) != 0;
    c.mfrCode = dev.MfrCode;
    c.devCode = dev.DevCode;
    NandDie die;
    die.devCode = dev.DevCode;
    die.cePin = params.PinCE != 0 ? params.PinCE : static_cast<u32>(PIN_CE);
    die.firstBlock = 0;
    // 1024 blocks give 0..1023; the test keeps a count of zero from wrapping to 0xFFFFFFFF.
    die.lastBlock = params.NumBlocks > 0 ? params.NumBlocks - 1 : 0;
    c.dies.push_back(die);
    return c;
}

}  // namespace sim
