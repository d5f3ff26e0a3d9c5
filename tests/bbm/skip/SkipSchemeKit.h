// What the skip-scheme tests of the region, zone and two-partition schemes share: runs of block
// numbers, a scheme built in the pool and initialized, and what the host recorded after a
// power-up: the scheme's own event-log lines (without the posted bad-block lists) and the failure
// calls, each from a point on.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/Host.h"
#include "tests/bbm/BbmFixture.h"
#include "tests/support/SchemeKit.h"

namespace bbmtest {

// Blocks first, first + 1, ..., count of them.
inline std::vector<u32> Blocks(u32 first, u32 count)
{
    std::vector<u32> v;
    for (u32 i = 0; i < count; ++i)
        v.push_back(first + i);
    return v;
}

inline std::vector<u32> Join(std::vector<u32> a, const std::vector<u32>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The scheme built in the pool and initialized; NULL, with a test failure, when Initialize raised.
inline SchemePtr InitializedScheme(sim::Host& host, BadBlockMgr::BBSchemeCtor ctor, BB_SCHEME_PARAMS p)
{
    SchemePtr m(ctor(&p));
    auto r = host.call([&] { return m->Initialize(); });
    EXPECT_TRUE(r.ok) << (r.error ? r.error->text : "");
    return r.ok ? std::move(m) : nullptr;
}

// Event-log lines from `from` on that are no part of a posted list ("SktN bad blocks= ..." and
// its continuation lines, which start with a blank).
inline std::vector<std::string> SchemeMessagesFrom(const sim::Host& host, size_t from)
{
    std::vector<std::string> out;
    for (size_t i = from; i < host.eventLog().size(); ++i) {
        const std::string& line = host.eventLog()[i];
        const bool list =
            line.rfind(" ", 0) == 0 || (line.rfind("Skt", 0) == 0 && line.find(" bad blocks=") != std::string::npos);
        if (!list)
            out.push_back(line);
    }
    return out;
}

// The failure calls from the `from`-th on, as "op/mask/address/data".
inline std::vector<std::string> FailCallsFrom(const sim::Host& host, size_t from)
{
    const std::vector<std::string> all = testkit::FailCallTexts(host);
    return std::vector<std::string>(all.begin() + static_cast<long>(from < all.size() ? from : all.size()), all.end());
}

}  // namespace bbmtest
