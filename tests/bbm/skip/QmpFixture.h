// What the multiple-partition scheme tests share: a scheme probe that opens the partition record,
// a fixture on this module's device with the partition keys written, and the block layout the
// schemes must produce, worked out here from the bad lists alone.
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "bbm/skip/QMPPartitionInfo.h"
#include "tests/bbm/BbmFixture.h"
#include "tests/support/Geometries.h"
#include "tests/support/SchemeKit.h"
#include "tests/support/SchemePowerUp.h"

namespace bbmtest {

// A multiple-partition scheme with its partition record open.
template <class Scheme>
class QmpProbe : public Probe<Scheme> {
public:
    using Probe<Scheme>::Probe;
    using Scheme::m_qmp;
};

// The device block of each image block of partition [start, end] on a socket with these bad
// blocks: image block start + k goes to the k-th block at or after start that is not bad.
inline std::vector<u32> GoodBlocksFrom(u32 start, u32 end, const std::vector<u32>& bad)
{
    std::vector<u32> out;
    for (u32 b = start; out.size() < end - start + 1; ++b)
        if (std::find(bad.begin(), bad.end(), b) == bad.end())
            out.push_back(b);
    return out;
}

}  // namespace bbmtest

class QmpFixture : public BbmFixture {
protected:
    static constexpr u32 kBlocks = 1024;

    // This module's device (16-bit, 1024 blocks, 1024 + 32 words per page, at most 20 bad).
    BB_SCHEME_PARAMS deviceParams(const char* geometryName = "x16")
    {
        return testkit::schemeParams(testkit::geometry(geometryName), &host());
    }

    template <class Scheme>
    std::unique_ptr<bbmtest::QmpProbe<Scheme>> make(const std::vector<testkit::PartitionKeys>& parts,
                                                   const char* geometryName = "x16")
    {
        testkit::SetPartitionKeys(host(), parts);
        return std::make_unique<bbmtest::QmpProbe<Scheme>>(deviceParams(geometryName));
    }

    // Initialize as the algorithm calls it; a raised error is the answer.
    template <class Scheme>
    sim::CallResult<int> init(Scheme& scheme)
    {
        return host().call([&] { return scheme.Initialize(); });
    }
};
