// nandprog run as a process: refusals with exit status 2 and one line on standard error, the
// scheme list, an error raised by the algorithm with its JSON summary, event log and dumps, and
// device contents loaded and dumped again.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Image.h"
#include "tools/nandprog/Options.h"
#include "tools/nandprog/SchemeCatalog.h"

namespace {

using namespace toolstest;
using json = nlohmann::ordered_json;

constexpr size_t kPageBytes = 2112;
constexpr size_t kBlockBytes = 64 * kPageBytes;
constexpr size_t kDumpBytes = 1024 * kBlockBytes;

class NandprogProcess : public ::testing::Test {
protected:
    ProcessResult run(const std::vector<std::string>& args) { return runNandprog(args, dir.path()); }
    TempDir dir;
};

TEST_F(NandprogProcess, JobsThatCannotRunExitTwoWithOneLineSayingWhy)
{
    writeBytes(dir.path("empty.bin"), {});
    std::filesystem::create_directories(dir.path("nodumps"));
    std::filesystem::create_directories(dir.path("loads/socket1.bin"));
    const std::vector<u8> image(3 * kPageBytes, 0x5A);
    for (const char* name : {"img.bin", "read.bin"})
        writeBytes(dir.path(name), image);
    std::filesystem::create_hard_link(dir.path("img.bin"), dir.path("link.bin"));
    writeBytes(dir.path("plain"), {1});
    std::filesystem::create_symlink("loop2", dir.path("loop1"));
    std::filesystem::create_symlink("loop1", dir.path("loop2"));
    std::filesystem::create_symlink("none/j.json", dir.path("nowhere"));
    // 6 GiB that take no room: refused by their size, before a byte is read.
    writeBytes(dir.path("huge.bin"), {});
    std::filesystem::resize_file(dir.path("huge.bin"), 6ull << 30);
    const struct {
        std::vector<std::string> args;
        const char* expect;
    } cases[] = {
        {{"--bad", "7:1"}, "--bad 7:1: socket 7 does not exist (sockets are 1 to 4)"},
        {{"--fault", "1:program-fail:1024:0"}, "block 1024 is out of range"},
        {{"erase", "format"}, "unknown operation \"format\""},
        {{"--image", "missing.bin"}, "cannot read image missing.bin"},
        {{"--image", "nodumps"}, "cannot read image nodumps: is a directory"},
        {{"--image", "huge.bin"}, "image huge.bin is 6442450944 bytes, 47663 blocks of 135168 bytes; the device has 1024"},
        {{"--image", "empty.bin"}, "image empty.bin is empty"},
        {{"--settings", "missing.txt"}, "cannot read settings file missing.txt"},
        {{"--load", "nodumps", "--sockets", "3"}, "cannot read nodumps/socket3.bin"},
        {{"--load", "loads", "--sockets", "1"}, "cannot read loads/socket1.bin: is a directory"},
        {{"--settings", "nodumps"}, "cannot read settings file nodumps: is a directory"},
        // An output is never an input or another output.
        {{"--image", "img.bin", "--read-out", "img.bin", "read"},
         "--read-out img.bin is the same file as --image img.bin: it would be overwritten"},
        {{"--image", "read.bin", "erase", "read"}, "--read-out read.bin is the same file as --image read.bin"},
        {{"--image", "link.bin", "--read-out", "./img.bin", "read"}, "is the same file as --image link.bin"},
        {{"--image", "img.bin", "--json", "img.bin"}, "--json img.bin is the same file as --image img.bin"},
        {{"--json", "out.txt", "--log", "out.txt"}, "--log out.txt is the same file as --json out.txt"},
        {{"--json", "nodumps/../j.json", "--read-out", "j.json", "read"}, "--json nodumps/../j.json is the same file"},
        {{"--load", "nodumps", "--dump", "nodumps/.", "--sockets", "2"},
         "--dump nodumps/. (nodumps/./socket2.bin) is the same file as --load nodumps (nodumps/socket2.bin)"},
        // Every output can be made before a device is touched.
        {{"--json", "none/j.json"}, "cannot write none/j.json: No such file or directory"},
        {{"--log", "nodumps"}, "cannot write nodumps: is a directory"},
        {{"--read-out", "plain/r.bin", "read"}, "cannot write plain/r.bin: Not a directory"},
        {{"--dump", "plain"}, "cannot create plain: it exists and is not a directory"},
        // Symbolic links are followed: round in a loop, or to a directory that is not there.
        {{"--json", "loop1"}, "cannot write loop1: Too many levels of symbolic links"},
        {{"--log", "nowhere"}, "cannot write nowhere: No such file or directory"},
        {{"--json", "/dev/fd/987"}, "cannot write /dev/fd/987: Bad file descriptor"},
        {{"--json", ""}, "--json: empty file name"},
        {{"--sockets", "1,2", "--fault", "3:absent"}, "--fault 3:absent: socket 3 is not in the run (--sockets 1,2)"},
        {{"--controller", "turbo"}, "--controller turbo: unknown kind"},
        {{"--no-such-option"}, "--no-such-option"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.status, 2) << c.expect;
        EXPECT_EQ(r.out, "") << c.expect;
        const std::vector<std::string> err = lines(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_EQ(err[0].rfind("nandprog: ", 0), 0u) << err[0];
        EXPECT_NE(err[0].find(c.expect), std::string::npos) << err[0];
    }
    for (const char* name : {"img.bin", "read.bin", "link.bin"})
        EXPECT_EQ(readBytes(dir.path(name)), image) << name;
    for (const char* name : {"out.txt", "j.json", "none", "nodumps/socket2.bin"})
        EXPECT_FALSE(std::filesystem::exists(dir.path(name))) << name;
    for (const char* name : {"loop1", "loop2", "nowhere"})
        EXPECT_TRUE(std::filesystem::is_symlink(dir.path(name))) << name;
}

TEST_F(NandprogProcess, VersionNamesTheRunnerAndTheModule)
{
    const ProcessResult r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> out = lines(r.out);
    ASSERT_GE(out.size(), 4u) << r.out;
    EXPECT_EQ(out[0].rfind("nandprog ", 0), 0u) << out[0];
    EXPECT_EQ(out[1], "load module 6E41908B, Quarrick Corporation Algorithm");
    EXPECT_EQ(out[2], "device TOS_TY9A0A111300KA_TFBGA130");
    const auto signature = std::find_if(out.begin(), out.end(), [](const std::string& l) { return l.rfind("Signature=", 0) == 0; });
    ASSERT_NE(signature, out.end()) << r.out;
    EXPECT_EQ(signature->size(), 10u + 40u) << *signature;
}

TEST_F(NandprogProcess, HelpAndTheSchemeList)
{
    ProcessResult r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("nandprog [OPTIONS] [operation...]"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");

    r = run({"--list-schemes"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, nandprog::schemeTable(false));
    EXPECT_EQ(r.err, "");
    r = run({"--list-schemes", "--registry-order"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, nandprog::schemeTable(true));
}

// A setting the algorithm refuses in Initialize stops the job before power-up; everything the
// job produces is still written.
TEST_F(NandprogProcess, AnErrorRaisedByTheAlgorithmIsTheJobsErrorInEveryOutput)
{
    const std::string earlier = "a dump of an earlier job\n";
    std::filesystem::create_directories(dir.path("out"));
    writeBytes(dir.path("out/socket1.bin"), std::vector<u8>(earlier.begin(), earlier.end()));
    const ProcessResult r = run({"--controller", "standard", "--set", "Verify Level=75", "--sockets", "1,2", "--bad",
                                 "2:7,9", "--json", "job.json", "--log", "job.log", "--dump", "out"});
    EXPECT_EQ(r.status, 2);
    const std::vector<std::string> err = lines(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    EXPECT_EQ(err[0].rfind("nandprog: the algorithm raised error 553 in initialize (", 0), 0u) << err[0];
    EXPECT_NE(err[0].find("): Unexpected setting for Verify Level"), std::string::npos) << err[0];

    const json j = json::parse(readText(dir.path("job.json")));
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"device", "geometry", "scheme", "operations", "sockets", "error",
                                              "error_log", "hints", "settings", "checksums", "verdict",
                                              "sim_time_us", "physical_limit_us", "event_log"}));
    EXPECT_EQ(j["device"], "TOS_TY9A0A111300KA_TFBGA130");
    EXPECT_EQ(j["geometry"], json({{"name", "x16"}, {"data_width", 16}, {"blocks", 1024}, {"pages_per_block", 64},
                                   {"main_items", 1024}, {"spare_items", 32}, {"page_bytes", 2112}}));
    EXPECT_EQ(j["scheme"], json({{"number", 1}, {"name", "Skip Bad Blocks"}}));
    EXPECT_EQ(j["error"]["code"], 553);
    EXPECT_EQ(j["error"]["text"], "Unexpected setting for Verify Level");
    EXPECT_GT(j["error"]["line"].get<int>(), 0);
    EXPECT_FALSE(j["error"]["file"].get<std::string>().empty());

    ASSERT_EQ(j["operations"].size(), 5u);  // no power-up, so no power-down
    EXPECT_EQ(j["operations"][0], json({{"name", "initialize"}, {"result", nullptr}, {"result_name", "error"},
                                        {"sim_time_us", j["operations"][0]["sim_time_us"]}}));
    EXPECT_GT(j["operations"][0]["sim_time_us"].get<double>(), 0.0);
    const char* rest[] = {"erase", "blank", "program", "verify"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(j["operations"][i + 1]["name"], rest[i]);
        EXPECT_EQ(j["operations"][i + 1]["result_name"], "not run");
    }
    EXPECT_GE(j["sim_time_us"].get<double>(), j["operations"][0]["sim_time_us"].get<double>());

    ASSERT_EQ(j["sockets"].size(), 4u);
    for (size_t s = 0; s < 4; ++s) {
        EXPECT_EQ(j["sockets"][s]["socket"], s + 1);
        EXPECT_EQ(j["sockets"][s]["in_run"], s < 2);
        EXPECT_EQ(j["sockets"][s]["passed"], false);
        EXPECT_EQ(j["sockets"][s]["failures"], json::array());
    }
    EXPECT_EQ(j["sockets"][1]["bad_blocks"], json({7, 9}));
    EXPECT_EQ(j["sockets"][0]["bad_blocks"], json::array());

    // The event log: in the JSON as posted, in the log file and on standard output a line each.
    const std::vector<std::string> log = lines(readText(dir.path("job.log")));
    ASSERT_EQ(log.size(), j["event_log"].size());
    bool posted = false;
    for (size_t i = 0; i < log.size(); ++i) {
        std::string entry = j["event_log"][i];
        while (!entry.empty() && entry.back() == '\n')
            entry.pop_back();
        EXPECT_EQ(log[i], entry);
        posted |= log[i] == "Verify Level=75";
    }
    EXPECT_TRUE(posted);
    const std::vector<std::string> out = lines(r.out);
    ASSERT_GT(out.size(), log.size());
    EXPECT_EQ(std::vector<std::string>(out.begin(), out.begin() + static_cast<long>(log.size())), log);
    EXPECT_NE(r.out.find("\nsummary\n"), std::string::npos);
    EXPECT_NE(r.out.find("error: the algorithm raised error 553 in initialize"), std::string::npos);

    // No operation ran and no device was touched: the dump directory keeps what it held.
    EXPECT_TRUE(readText(dir.path("out/socket1.bin")) == earlier) << "the earlier dump was replaced";
    EXPECT_FALSE(std::filesystem::exists(dir.path("out/socket2.bin")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("out/socket3.bin")));
}

// A file system that takes no more (here: a file size limit) fails the outputs that need more
// room: each is said on standard error, none is left under its name or as a temporary, and what
// was there before stays.
TEST_F(NandprogProcess, OutputsThatCannotBeCompletedLeaveNothingUnderTheirNames)
{
    const std::string old = "the read-out of an earlier job\n";
    writeBytes(dir.path("read.bin"), std::vector<u8>(old.begin(), old.end()));
    const ProcessResult r = runNandprog({"-q", "--sockets", "1", "--image-blocks", "8", "--dump", "out", "--json",
                                         "job.json", "--log", "job.log", "read"},
                                        dir.path(), [] {
                                            const rlimit limit{1u << 20, 1u << 20};  // 1 MiB a file
                                            setrlimit(RLIMIT_FSIZE, &limit);
                                            // The signal that passing the limit sends ends a
                                            // program by default: the runner ignores it itself.
                                            std::signal(SIGXFSZ, SIG_DFL);
                                        });
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(lines(r.err), (std::vector<std::string>{"nandprog: cannot write read.bin: File too large",
                                                      "nandprog: cannot write out/socket1.bin: File too large"}));
    EXPECT_EQ(readText(dir.path("read.bin")), old);
    EXPECT_FALSE(std::filesystem::exists(dir.path("out/socket1.bin")));
    EXPECT_NO_THROW(json::parse(readText(dir.path("job.json"))));  // the small ones are whole
    EXPECT_FALSE(readText(dir.path("job.log")).empty());
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().front(), '.') << "left over: " << e.path();
}

// An output named by an open descriptor (/dev/stdout, /dev/fd/N) is written where that
// descriptor stands: after what the program printed, onto a file the shell appends to, not in
// place of the file.
TEST_F(NandprogProcess, OutputsToOpenDescriptorsGoWhereTheDescriptorsStand)
{
    const std::string app = dir.path("app.txt"), five = dir.path("five.txt");
    for (const std::string& f : {app, five})
        writeBytes(f, std::vector<u8>{'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'});
    const ProcessResult r = runNandprog(
        {"--sockets", "1", "--image-blocks", "1", "--json", "/dev/stdout", "--log", "/dev/fd/5", "id"}, dir.path(), [&] {
            // As `>> app.txt 5>> five.txt` leaves them.
            const int out = open(app.c_str(), O_WRONLY | O_APPEND);
            const int log = open(five.c_str(), O_WRONLY | O_APPEND);
            if (out < 0 || log < 0 || dup2(out, 1) < 0 || dup2(log, 5) < 0)
                _exit(126);
        });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const std::string text = readText(app);
    ASSERT_EQ(text.rfind("earlier\n", 0), 0u) << text;
    const size_t summary = text.find("\nsummary\n"), object = text.find("\n{\n");
    ASSERT_NE(summary, std::string::npos) << text;
    ASSERT_NE(object, std::string::npos) << text;
    EXPECT_LT(summary, object);  // the JSON after what the program printed
    const json j = json::parse(text.substr(object + 1));
    EXPECT_EQ(j["operations"].back()["name"], "power-down");

    std::string log = "earlier\n";
    for (const auto& entry : j["event_log"]) {
        std::string line = entry;
        while (!line.empty() && line.back() == '\n')
            line.pop_back();
        log += line + "\n";
    }
    EXPECT_EQ(readText(five), log);
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().front(), '.') << "left over: " << e.path();
}

// A symbolic link that points at nothing yet gets the output where it points, and stays a link;
// output names as long as a file name may be get a temporary name that is not longer.
TEST_F(NandprogProcess, OutputsThroughDanglingLinksAndUnderTheLongestNames)
{
    std::filesystem::create_directories(dir.path("real"));
    std::filesystem::create_symlink("real/job.json", dir.path("dangling.json"));
    const std::string long243(243, 'j'), long255(255, 'l');
    const ProcessResult r = run({"-q", "--sockets", "1", "--image-blocks", "1", "--json", "dangling.json", "--log",
                                 long243, "--read-out", long255, "id", "read"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path("dangling.json")));
    EXPECT_EQ(std::filesystem::read_symlink(dir.path("dangling.json")), "real/job.json");
    const json j = json::parse(readText(dir.path("real/job.json")));
    EXPECT_EQ(j["operations"].back()["name"], "power-down");
    EXPECT_EQ(lines(readText(dir.path(long243))).size(), j["event_log"].size());
    EXPECT_EQ(readBytes(dir.path(long255)).size(), kBlockBytes);
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().front(), '.') << "left over: " << e.path();
}

// A signal while the outputs are written ends the program with none of them partly written.
TEST_F(NandprogProcess, AStoppedJobLeavesNoPartialOutput)
{
    const pid_t pid = startNandprog({"-q", "--sockets", "1,2", "--image-blocks", "1", "--dump", "out", "id"}, dir.path());
    // The dumps go to temporaries beside their names first: stop the program while one is written.
    bool seen = false;
    for (int i = 0; i < 60000 && !seen; ++i) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir.path("out"), ec))
            seen |= e.path().filename().string().rfind(".socket", 0) == 0;
        if (!seen)
            usleep(500);
    }
    EXPECT_TRUE(seen) << "no temporary dump seen";
    kill(pid, SIGTERM);
    const ProcessResult r = waitNandprog(pid, dir.path());
    EXPECT_EQ(r.signal, SIGTERM) << r.status << r.err;
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path("out"))) {
        ++files;
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "socket1.bin" || name == "socket2.bin") << "left over: " << name;
        EXPECT_EQ(std::filesystem::file_size(e.path()), kDumpBytes) << name;  // whole, if there at all
    }
    EXPECT_LT(files, 2u);  // the signal came before the last dump was complete
}

// A reader that goes away (`| head -1`) does not end the job: it powers down and writes its files.
TEST_F(NandprogProcess, AClosedStandardOutputDoesNotStopTheJob)
{
    const ProcessResult r = runNandprog({"--sockets", "2", "--image-blocks", "1", "--json", "job.json", "--log", "job.log",
                                         "--read-out", "r.bin", "id", "read"},
                                        dir.path(), [] {
                                            int p[2];
                                            if (pipe(p) != 0 || dup2(p[1], 1) < 0)
                                                _exit(126);
                                            close(p[0]);
                                            close(p[1]);
                                        });
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const json j = json::parse(readText(dir.path("job.json")));
    EXPECT_EQ(j["operations"].back()["name"], "power-down");
    EXPECT_EQ(j["operations"].back()["result_name"], "done");
    EXPECT_EQ(lines(readText(dir.path("job.log"))).size(), j["event_log"].size());
    EXPECT_EQ(readBytes(dir.path("r.bin")).size(), kBlockBytes);
}

// Keys are matched exactly: one the algorithm never asked for is said, and the job goes on.
TEST_F(NandprogProcess, ASettingTheAlgorithmNeverAskedForIsWarnedAbout)
{
    const std::string text = "# job settings\nVerify level=50\n";
    writeBytes(dir.path("settings.txt"), std::vector<u8>(text.begin(), text.end()));
    const ProcessResult r = run({"-q", "--sockets", "1", "--image-blocks", "1", "--settings", "settings.txt", "--set",
                                 "Bad Block handling type=0", "--set", "Verify Level=50", "id"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.err),
              (std::vector<std::string>{
                  "nandprog: warning: setting \"Bad Block handling type\" was not asked for by the algorithm in this job",
                  "nandprog: warning: setting \"Verify level\" was not asked for by the algorithm in this job"}));
}

// A job stopped at initialize has not read the rest of its settings: one line says how many, so
// that the error stays in view.
TEST_F(NandprogProcess, SettingsLeftUnreadByAStoppedJobAreCountedInOneLine)
{
    const ProcessResult r = run({"-q", "--sockets", "1", "--image-blocks", "1", "--scheme", "0x1A", "--set",
                                 "QMP Partition 1 Start=0", "--set", "QMP Partition 1 End=1024", "--set",
                                 "QMP Partition 2 Start=0xFFFFFFFF", "--set", "Verify Level=50", "id"});
    EXPECT_EQ(r.status, 2) << r.err;
    const std::vector<std::string> err = lines(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_NE(err[0].find("Missing parameter: QMP Partition 1 Length"), std::string::npos) << err[0];
    EXPECT_EQ(err[1], "nandprog: warning: 2 of the 5 settings given were not asked for before the job stopped");
}

TEST_F(NandprogProcess, LoadedContentsAreDumpedUnchangedWithTheirMarksAsBadBlocks)
{
    // Pages of a pattern in a few blocks, and a mark in block 33 (its first spare word 0x00F0).
    std::vector<u8> in(kDumpBytes, 0xFF);
    for (size_t b : {0, 2, 1023})
        for (size_t i = 0; i < kBlockBytes; ++i)
            if (i % kPageBytes < 2048)  // main areas only: the mark word stays erased
                in[b * kBlockBytes + i] = static_cast<u8>(i * 7 + b);
    in[33 * kBlockBytes + 2048] = 0x00;
    in[33 * kBlockBytes + 2049] = 0xF0;
    std::filesystem::create_directories(dir.path("in"));
    writeBytes(dir.path("in/socket4.bin"), in);

    const ProcessResult r = run({"-q", "--controller", "standard", "--sockets", "4", "--load", "in", "--dump", "out",
                                 "--json", "j.json", "id"});
    EXPECT_EQ(r.status, 0) << r.err;  // the identification reads, it writes nothing
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readBytes(dir.path("out/socket4.bin")), in);
    const json j = json::parse(readText(dir.path("j.json")));
    EXPECT_EQ(j["sockets"][3]["bad_blocks"], json({33}));
}

// A dump of a block range of chosen sockets holds those blocks of those sockets, in the whole
// dump's layout from the first; a range or socket that does not fit is refused before the job.
TEST_F(NandprogProcess, ARangedDumpHoldsJustTheBlocksAndSocketsAsked)
{
    // x8-512: 32 pages of 512 + 16 bytes a block. Socket 3's block 6 is bad: Skip Bad Blocks puts
    // image blocks 0-3 on blocks 0-3 of both sockets.
    constexpr size_t kSmallPage = 528, kSmallBlock = 32 * kSmallPage;
    const ProcessResult r = run({"-q", "--geometry", "x8-512", "--sockets", "1,3", "--bad", "3:6", "--image-blocks", "4",
                                 "--dump", "out", "--dump-blocks", "2-6", "--dump-sockets", "3", "erase", "program"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path("out/socket1.bin")));
    const std::vector<u8> dump = readBytes(dir.path("out/socket3.bin"));
    ASSERT_EQ(dump.size(), 5 * kSmallBlock);  // (6 - 2 + 1) blocks
    const std::vector<u8> image = nandprog::generateImage(4, 1, nandprog::geometryNamed("x8-512")).bytes;
    const auto block = [&](size_t k) {
        return std::vector<u8>(dump.begin() + static_cast<long>(k * kSmallBlock),
                               dump.begin() + static_cast<long>((k + 1) * kSmallBlock));
    };
    EXPECT_TRUE(block(0) == std::vector<u8>(image.begin() + 2 * kSmallBlock, image.begin() + 3 * kSmallBlock));
    EXPECT_TRUE(block(1) == std::vector<u8>(image.begin() + 3 * kSmallBlock, image.end()));
    EXPECT_TRUE(block(2) == std::vector<u8>(kSmallBlock, 0xFF));
    EXPECT_TRUE(block(3) == std::vector<u8>(kSmallBlock, 0xFF));
    // The wide mark: spare bytes 512-527 of pages 0 and 1.
    std::vector<u8> marked(kSmallBlock, 0xFF);
    std::fill(marked.begin() + 512, marked.begin() + 528, 0x00);
    std::fill(marked.begin() + 528 + 512, marked.begin() + 2 * 528, 0x00);
    EXPECT_TRUE(block(4) == marked);

    const struct {
        std::vector<std::string> args;
        const char* err;
    } refused[] = {
        {{"--dump", "late", "--dump-blocks", "0-1024"}, "nandprog: --dump-blocks 0-1024: block 1024 is out of range (0 to 1023)\n"},
        {{"--dump", "late", "--dump-blocks", "3-2"}, "nandprog: --dump-blocks 3-2: FIRST 3 is after LAST 2\n"},
        {{"--dump", "late", "--sockets", "2", "--dump-sockets", "1"},
         "nandprog: --dump-sockets 1: socket 1 is not in the run (--sockets 2)\n"},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--json", "late.json", "id"});
        const ProcessResult no = run(args);
        EXPECT_EQ(no.status, 2) << c.err;
        EXPECT_EQ(no.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(dir.path("late"))) << c.err;
        EXPECT_FALSE(std::filesystem::exists(dir.path("late.json"))) << c.err;
    }
}

}  // namespace
