// Whole programming jobs of nandprog on the simulated programmer, as a process or through the
// runner's job driver in this process with the devices read from the simulator: the default job
// (also as a process, dumping one socket), an image too large for the scheme, a fault that drops
// one socket, a device's contents loaded again and verified, the controllers giving the same
// devices, and identification faults.
#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tools/InProcessJob.h"
#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Image.h"

namespace {

using namespace toolstest;
using namespace toolstest::x16;
using json = nlohmann::ordered_json;

// The default job of scripts/run.
const std::vector<std::string> kDefaultJob = {"--bad", "1:5,300", "--bad", "2:17", "--bad", "3:2,3,1000", "--bad",
                                              "4:1,700", "erase", "blank", "program", "verify", "read"};

// An image of random main areas and erased spare areas, made here.
std::vector<u8> randomImage(size_t blocks, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<u8> img(blocks * kBlockBytes, 0xFF);
    for (size_t i = 0; i < img.size(); ++i)
        if (i % kPageBytes < kMainBytes)
            img[i] = static_cast<u8>(gen());
    return img;
}

// Device blocks in order, without the bad ones: where Skip Bad Blocks puts the image blocks.
std::vector<size_t> goodBlocks(const std::vector<size_t>& bad)
{
    std::vector<size_t> good;
    for (size_t b = 0; b < kBlocks; ++b)
        if (std::find(bad.begin(), bad.end(), b) == bad.end())
            good.push_back(b);
    return good;
}

// A dump holds the image at the socket's good blocks, in order, erased good blocks after it,
// and the factory marks of its bad blocks.
void expectImageAtGoodBlocks(const std::vector<u8>& dump, const std::vector<u8>& image,
                             const std::vector<size_t>& bad, const std::string& what)
{
    ASSERT_EQ(dump.size(), kBlocks * kBlockBytes) << what;
    const std::vector<size_t> good = goodBlocks(bad);
    const size_t imageBlocks = image.size() / kBlockBytes;
    for (size_t k = 0; k < good.size(); ++k) {
        if (k < imageBlocks)
            EXPECT_TRUE(blockIs(dump, good[k], image, k)) << what << ": image block " << k << " at block " << good[k];
        else
            EXPECT_TRUE(blockErased(dump, good[k])) << what << ": block " << good[k];
    }
    for (size_t b : bad) {
        EXPECT_EQ(dump[b * kBlockBytes + kMainBytes], 0x00) << what << ": mark of block " << b;
        EXPECT_EQ(dump[b * kBlockBytes + kMainBytes + 1], 0x00) << what << ": mark of block " << b;
    }
}

class NandprogJobs : public ::testing::Test {
protected:
    ProcessResult run(const std::vector<std::string>& args) { return runNandprog(args, dir.path()); }
    InProcessResult runHere(const std::vector<std::string>& args) { return runInProcess(args, dir.path()); }
    json summary(const std::string& name = "job.json") { return json::parse(readText(dir.path(name))); }
    static std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more)
    {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    TempDir dir;
};

TEST_F(NandprogJobs, TheDefaultJobProgramsEverySocketAndReadsTheMasterBack)
{
    // Socket 3, with a bad block behind the image, dumped by the program.
    const InProcessResult r = runBothWays(with(kDefaultJob, {"--json", "job.json"}), dir.path(), 2);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const json j = summary();
    std::vector<std::string> names;
    for (const json& op : j["operations"]) {
        names.push_back(op["name"]);
        EXPECT_TRUE(op["result_name"] == "ok" || op["result_name"] == "done") << op;
        EXPECT_TRUE(op["result"].is_null() || op["result"] == 0) << op;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"initialize", "power-up", "erase", "blank", "program", "verify", "read",
                                               "power-down"}));
    const std::vector<std::vector<size_t>> bad = {{5, 300}, {17}, {2, 3, 1000}, {1, 700}};
    for (size_t s = 0; s < 4; ++s) {
        EXPECT_EQ(j["sockets"][s]["passed"], true) << s;
        EXPECT_EQ(j["sockets"][s]["failures"], json::array()) << s;
        EXPECT_EQ(j["sockets"][s]["bad_blocks"], json(bad[s])) << s;
    }
    EXPECT_TRUE(j["error"].is_null());
    EXPECT_NE(std::find(j["event_log"].begin(), j["event_log"].end(), "Bad blocking scheme = Skip Bad Blocks"),
              j["event_log"].end());

    // Programming 64 blocks of 64 pages takes at least their program times; the job, with its
    // set-up and polling, takes longer than the devices' own times.
    const double limit = j["physical_limit_us"], simulated = j["sim_time_us"];
    EXPECT_GE(limit, 64.0 * 64 * 200);
    EXPECT_GE(simulated, limit);

    const std::vector<u8> image = nandprog::generateImage(64, 1, nandprog::deviceGeometry()).bytes;
    for (size_t s = 0; s < 4; ++s)
        expectImageAtGoodBlocks(r.devices[s].bytes(), image, bad[s], "socket " + std::to_string(s + 1));
    EXPECT_EQ(readBytes(dir.path("read.bin")), image);  // from socket 1, through its bad blocks

    EXPECT_NE(r.out.find("\nsummary\n"), std::string::npos);
    EXPECT_NE(r.out.find("  socket 3  passed      bad blocks 3: 2 3 1000\n"), std::string::npos) << r.out;
}

TEST_F(NandprogJobs, AnImageTooLargeForTheSchemeIsTheAlgorithmsError)
{
    // Skip Bad Blocks keeps 20 of the 1024 blocks for bad ones: 1004 image blocks fit. The image
    // is refused at power-up, before erase.
    const ProcessResult r = run({"--image-blocks", "1010", "--json", "job.json", "erase", "program", "verify"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    const std::vector<std::string> err = lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_NE(err[0].find("the algorithm raised error 41 in power-up"), std::string::npos) << err[0];
    const json j = summary();
    EXPECT_EQ(j["error"]["code"], 41);
    EXPECT_EQ(j["error"]["text"], "Image block 1004 holds data beyond the 1004 blocks the bad block scheme can program");
    EXPECT_EQ(operationResults(j),
              (std::vector<std::string>{"initialize done", "power-up error", "erase not run", "program not run",
                                        "verify not run", "power-down done"}));
}

TEST_F(NandprogJobs, AProgramFaultDropsOneSocketAndTheOthersHoldTheImage)
{
    const std::vector<u8> image = randomImage(40, 7);
    writeBytes(dir.path("img.bin"), image);
    const InProcessResult r = runHere({"--image", "img.bin", "--bad", "1:3", "--bad", "3:0x10,20", "--bad", "4:1",
                                       "--fault", "2:program-fail:12:5", "--json", "job.json", "erase", "program",
                                       "verify"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const json j = summary();
    EXPECT_TRUE(j["error"].is_null());
    const json& s2 = j["sockets"][1];
    EXPECT_EQ(s2["passed"], false);
    ASSERT_GE(s2["failures"].size(), 1u);
    const json& f = s2["failures"][0];
    EXPECT_EQ(f["op_name"], "program");
    EXPECT_EQ(f["op"], 3);
    EXPECT_EQ(f["block"], 12);  // socket 2 has no bad blocks: image block 12 is device block 12
    EXPECT_EQ(f["page"], 5);  // the page whose status failed, not the next one
    EXPECT_EQ(f["address"].get<u32>(), f["block"].get<u32>() << 12 | f["page"].get<u32>());

    const std::vector<std::vector<size_t>> bad = {{3}, {}, {16, 20}, {1}};
    for (size_t s : {0, 2, 3}) {
        EXPECT_EQ(j["sockets"][s]["passed"], true) << s;
        expectImageAtGoodBlocks(r.devices[s].bytes(), image, bad[s], "socket " + std::to_string(s + 1));
    }
    for (const json& op : j["operations"])
        EXPECT_TRUE(op["result_name"] == "ok" || op["result_name"] == "done") << op;  // the others went on
}

TEST_F(NandprogJobs, ADumpedDeviceLoadedAgainVerifiesAndDumpsTheSame)
{
    const std::vector<u8> image = randomImage(24, 3);
    writeBytes(dir.path("img.bin"), image);
    const InProcessResult a = runHere({"--image", "img.bin", "--sockets", "1,2", "--bad", "1:4", "--bad", "2:0x20",
                                       "erase", "program"});
    ASSERT_EQ(a.status, 0) << a.out << a.err;
    // The contents loaded as --load loads a dump's (the file's part is the process tests').
    const auto loadA = [&](sim::Programmer& p) {
        for (int s : {0, 1})
            a.devices[static_cast<size_t>(s)].loadInto(*p.device(s), nandprog::Options().markForm(nandprog::deviceGeometry()));
    };
    InProcessResult r = runInProcess({"--image", "img.bin", "--sockets", "1,2", "--json", "job.json", "verify"},
                                     dir.path(), loadA);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const json j = summary();
    EXPECT_EQ(j["operations"][2]["name"], "verify");
    EXPECT_EQ(j["operations"][2]["result"], 0);
    EXPECT_EQ(j["sockets"][0]["bad_blocks"], json({4}));  // the loaded marks are bad blocks
    EXPECT_EQ(j["sockets"][1]["bad_blocks"], json({32}));
    for (size_t s : {0, 1})
        EXPECT_TRUE(r.devices[s].bytes() == a.devices[s].bytes()) << "socket " << s + 1;

    // A different image does not verify.
    writeBytes(dir.path("other.bin"), randomImage(24, 4));
    r = runInProcess({"--image", "other.bin", "--sockets", "1,2", "verify"}, dir.path(), loadA);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
}

TEST_F(NandprogJobs, EveryControllerLeavesTheSameDevices)
{
    const std::vector<std::string> job = {"--image-blocks", "16", "--seed", "9", "--sockets", "1,3", "--bad", "1:2",
                                          "--bad", "3:5,6", "erase", "program", "verify"};
    std::map<std::string, InProcessResult> devices;
    SideBySide jobs;
    const char* const kinds[] = {"accelerated", "standard", "accelerated-rev3"};
    for (const char* kind : kinds) {
        std::filesystem::create_directories(dir.path(kind));
        const std::vector<std::string> args = with(job, {"--controller", kind});
        const std::string cwd = dir.path(kind);
        jobs.start([args, cwd] { return runInProcess(args, cwd); });
    }
    for (size_t i = 0; i < std::size(kinds); ++i) {
        devices[kinds[i]] = jobs.take(i);
        EXPECT_EQ(devices[kinds[i]].status, 0) << kinds[i] << devices[kinds[i]].out << devices[kinds[i]].err;
    }
    for (size_t s : {0, 2}) {
        const std::vector<u8> accelerated = devices["accelerated"].devices[s].bytes();
        ASSERT_EQ(accelerated.size(), kBlocks * kBlockBytes) << s;
        EXPECT_TRUE(devices["standard"].devices[s].bytes() == accelerated) << "socket " << s + 1;
        EXPECT_TRUE(devices["accelerated-rev3"].devices[s].bytes() == accelerated) << "socket " << s + 1;
    }
}

TEST_F(NandprogJobs, IdentificationPassesAndFaultyDevicesAreDropped)
{
    ProcessResult r = run({"--json", "job.json", "id"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    json j = summary();
    EXPECT_EQ(j["operations"][2]["name"], "id");
    EXPECT_EQ(j["operations"][2]["result_name"], "passed");

    const struct {
        const char* fault;
        size_t socket;
    } cases[] = {{"3:wrong-id", 2}, {"1:absent", 0}};
    for (const auto& c : cases) {
        r = run({"--fault", c.fault, "--json", "job.json", "id"});
        EXPECT_EQ(r.status, 1) << c.fault << r.out << r.err;
        j = summary();
        for (size_t s = 0; s < 4; ++s)
            EXPECT_EQ(j["sockets"][s]["passed"], s != c.socket) << c.fault << " socket " << s + 1;
        ASSERT_GE(j["sockets"][c.socket]["failures"].size(), 1u) << c.fault;
        EXPECT_EQ(j["sockets"][c.socket]["failures"][0]["op_name"], "id") << c.fault;
    }
}

// The processor's blank check reports the one word that is not blank: its address carries the
// page plus the word, read back here as both, at the image block and the device block it lies in.
TEST_F(NandprogJobs, AReportOfOneWordNamesImageBlockDeviceBlockPageAndWord)
{
    std::string many;  // enough bad blocks for the algorithm's list to take several log lines
    for (int b = 500; b < 580; ++b)
        many += "," + std::to_string(b);
    const ProcessResult r = run({"--controller", "standard", "--sockets", "1,2", "--image-blocks", "4", "--set",
                                 "BB: max allowed=100", "--bad", "1:1,2" + many, "--fault", "1:bitflip:3:3:100:2",
                                 "--fault", "2:bitflip:1:5:3:0", "--json", "job.json", "blank"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const json j = summary();
    const json& s1 = j["sockets"][0];
    ASSERT_EQ(s1["failures"].size(), 1u) << s1;
    // Image block 1 is device block 3 on socket 1 (past 1 and 2), device block 1 on socket 2.
    EXPECT_EQ(s1["failures"][0]["address"], 1 << 12 | (3 + 100));
    EXPECT_EQ(s1["failures"][0]["image_block"], 1);
    EXPECT_EQ(s1["failures"][0]["device_block"], 3);
    EXPECT_EQ(s1["failures"][0]["page"], 3);
    EXPECT_EQ(s1["failures"][0]["word"], 100);
    EXPECT_EQ(s1["found_bad_blocks"]["count"], 82);
    EXPECT_EQ(s1["found_bad_blocks"]["listed"], s1["bad_blocks"]);
    const json& s2 = j["sockets"][1];
    ASSERT_EQ(s2["failures"].size(), 1u) << s2;
    EXPECT_EQ(s2["failures"][0]["address"], 1 << 12 | (5 + 3));  // not page 8
    EXPECT_EQ(s2["failures"][0]["device_block"], 1);
    EXPECT_EQ(s2["failures"][0]["page"], 5);
    EXPECT_EQ(s2["failures"][0]["word"], 3);
    EXPECT_NE(r.out.find("      blank     image block 1 (device block 1) page 5 word 3  data 0xFFFF  (address 0x00001008)\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
