// What the partition-skip scheme tests share: the partition table written as the user gives it
// ("SMP Partition Number" and page-valued keys), on this module's device unless a test names
// another geometry.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/bbm/skip/QmpFixture.h"

class SmpFixture : public QmpFixture {
protected:
    static constexpr u32 kPages = 64;  // pages per block of this module's device

    // "SMP Partition Number" (the table's size unless given) and the table's keys in pages: a
    // partition of blocks start..end with length blocks of data.
    void setSmp(const std::vector<testkit::PartitionKeys>& blocks, u32 pagesPerBlock = kPages)
    {
        setSmpNumber(static_cast<u32>(blocks.size()));
        std::vector<testkit::PartitionKeys> pages;
        for (const testkit::PartitionKeys& b : blocks)
            pages.push_back({b.start * pagesPerBlock, (b.end + 1) * pagesPerBlock - 1, b.length * pagesPerBlock});
        setSmpPages(pages);
    }
    void setSmpNumber(u32 number) { host().setFeature("SMP Partition Number", number); }
    // The keys of partitions 1..pages.size() as given, in pages.
    void setSmpPages(const std::vector<testkit::PartitionKeys>& pages)
    {
        testkit::SetPartitionKeys(host(), pages, "SMP", static_cast<u32>(pages.size()));
    }

    template <class Scheme>
    std::unique_ptr<bbmtest::QmpProbe<Scheme>> makeSmp(const std::vector<testkit::PartitionKeys>& blocks,
                                                      const char* geometryName = "x16")
    {
        setSmp(blocks, testkit::geometry(geometryName).pagesPerBlock());
        return std::make_unique<bbmtest::QmpProbe<Scheme>>(deviceParams(geometryName));
    }

    // A power-up with these bad blocks: the answer of BadBlocksReadNotify, and the budget
    // failures it made: the event-log lines and the failure calls ("op/mask/address/data").
    struct BudgetRun {
        int readNotify = 0;
        std::vector<std::string> lines;
        std::vector<std::string> calls;
    };
    BudgetRun powerUpCounting(BadBlockMgr& m, const PerSocket<std::vector<u32>>& bad)
    {
        const size_t logFrom = host().eventLog().size();
        const size_t callsFrom = host().failCalls().size();
        BudgetRun r;
        r.readNotify = testkit::SchemePowerUp(m, kBlocks, bad).readNotify;
        for (size_t i = logFrom; i < host().eventLog().size(); ++i)
            if (host().eventLog()[i].rfind("Not enough", 0) == 0)
                r.lines.push_back(host().eventLog()[i]);
        const std::vector<std::string> calls = testkit::FailCallTexts(host());
        r.calls.assign(calls.begin() + static_cast<long>(callsFrom), calls.end());
        return r;
    }

    // The maps of image blocks 0 .. blocks-1 on every socket: the k-th image block of a
    // partition (first, last) goes to the socket's k-th good block from `first` on; an image
    // block in no partition has no device block.
    void expectGoodBlockMaps(BadBlockMgr& m, const std::vector<std::pair<u32, u32>>& partitions,
                             const PerSocket<std::vector<u32>>& bad, u32 blocks = kBlocks)
    {
        const std::vector<testkit::DeviceBlocks> got = testkit::TranslateAll(m, blocks);
        for (int s = 0; s < kNumSockets; ++s) {
            std::vector<u32> want(blocks, 0xFFFFFFFFu);
            for (const auto& part : partitions) {
                const std::vector<u32> good = bbmtest::GoodBlocksFrom(part.first, part.second, bad[s]);
                for (u32 img = part.first; img <= part.second && img < blocks; ++img)
                    want[img] = good[img - part.first];
            }
            for (u32 img = 0; img < blocks; ++img)
                ASSERT_EQ(got[img][s], want[img]) << "image block " << img << " socket index " << s;
        }
    }
};
