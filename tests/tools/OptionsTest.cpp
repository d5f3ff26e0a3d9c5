// The runner's command line: defaults, every option's effect, and the refusals with their reasons.
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Options.h"
#include "tools/nandprog/SchemeCatalog.h"

namespace {

using namespace toolstest;
using namespace nandprog;

// Takes the list by value because it puts the program name in front, where argv[0] belongs, so the
// tests write only the arguments after it. A UsageError is not caught here: options() lets it end
// the test, refusal() turns it into text.
ParseOutcome parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "nandprog");
    // The pointers lead into the strings of args, so args must not grow or change from here until
    // the parser returns. No null pointer closes the array; the count alone tells the parser where
    // it ends.
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// For command lines that should give a job. The check is an EXPECT because gtest's ASSERT macros
// need a function returning void; a refused line throws out of here and fails the calling test.
Options options(const std::vector<std::string>& args)
{
    ParseOutcome p = parse(args);
    EXPECT_TRUE(p.run);
    return p.options;
}

// The message of the refusal, or "" when the arguments were accepted.
std::string refusal(const std::vector<std::string>& args)
{
    // Only UsageError counts as a refusal; another exception passes through and fails the test.
    // The "" for an accepted line also works as a failure, since searching it for a non-empty
    // expected text finds nothing.
    try {
        parse(args);
    } catch (const UsageError& e) {
        return e.what();
    }
    return "";
}

TEST(NandprogNumbers, DecimalAndHexWithinThirtyTwoBits)
{
    // The upper end is 4294967295, which is 2^32 - 1, reached in decimal and in hex. The prefix
    // may be 0x or 0X, the digits of either case, and leading zeros do no harm.
    const struct {
        const char* text;
        u32 value;
    } good[] = {{"0", 0}, {"42", 42}, {"0x1F", 0x1F}, {"0XfF", 0xFF}, {"4294967295", 0xFFFFFFFF}, {"0xFFFFFFFF", 0xFFFFFFFF},
                {"007", 7}};
    for (const auto& c : good)
        EXPECT_EQ(parseNumber(c.text, "n"), c.value) << c.text;
    // Signs and blanks around the number are refused, though strtoul would take them, and so is
    // text left over after the digits. 4294967296 and 0x100000000 are both 2^32, the first value
    // that no longer fits and must not wrap to 0.
    for (const char* bad : {"", "-1", "+1", "0x", "12a", " 5", "5 ", "4294967296", "0x100000000", "1.5", "x10"})
        EXPECT_THROW(parseNumber(bad, "n"), UsageError) << '"' << bad << '"';
}

TEST(NandprogKeyValues, KeyIsEverythingBeforeTheFirstEqualsSign)
{
    // Keys hold blanks and colons, so only the equals sign can separate them from the value. With
    // a second one, as in "EPIAInf1=a=b", the rest "a=b" stays whole as the value.
    EXPECT_EQ(splitKeyValue("BB: max allowed=12", "x"), std::make_pair(std::string("BB: max allowed"), std::string("12")));
    EXPECT_EQ(splitKeyValue("EPIAInf1=a=b", "x"), std::make_pair(std::string("EPIAInf1"), std::string("a=b")));
    EXPECT_EQ(splitKeyValue("K=", "x"), std::make_pair(std::string("K"), std::string("")));
    // An empty value is accepted but an empty key is not. Blanks at either end of the key are
    // refused here, while a settings file may have them around the key.
    for (const char* bad : {"no equals", "=5", " Verify Level=10", "Verify Level =10"})
        EXPECT_THROW(splitKeyValue(bad, "x"), UsageError) << bad;
}

TEST(NandprogCommandLine, DefaultsAreTheDefaultJob)
{
    const Options o = options({});
    const std::vector<Operation> ops = {Operation::Erase, Operation::Blank, Operation::Program, Operation::Verify};
    EXPECT_EQ(o.operations, ops);
    EXPECT_TRUE(o.imagePath.empty());
    EXPECT_EQ(o.imageBlocks, 64u);
    EXPECT_EQ(o.seed, 1u);
    // One bit per socket, bit 0 for socket 1, so 0xF is all four.
    EXPECT_EQ(o.runSockets, 0xF);
    EXPECT_EQ(o.controller, Controller::Accelerated);
    EXPECT_EQ(o.schemeNumber(), 1u);
    // Sockets are numbered from 1 on the command line and from 0 in the options, so this 0 is
    // socket 1.
    EXPECT_EQ(o.masterSocket(), 0);
    EXPECT_EQ(o.readOut, "read.bin");
    EXPECT_TRUE(o.faults.empty());
    for (const auto& b : o.badBlocks)
        EXPECT_TRUE(b.empty());
}

TEST(NandprogCommandLine, OperationsRunInTheOrderGiven)
{
    // Neither sorted nor reduced: program given twice stays in the list twice, unlike a bad block
    // given twice.
    const Options o = options({"read", "id", "program", "program", "blank"});
    const std::vector<Operation> ops = {Operation::Read, Operation::Id, Operation::Program, Operation::Program,
                                        Operation::Blank};
    EXPECT_EQ(o.operations, ops);
}

TEST(NandprogCommandLine, RepeatableOptionsTakeOneValueEach)
{
    // A repeatable option must not swallow the operations after it.
    const Options o = options({"--bad", "1:300,5", "--set", "Verify Level=50", "erase", "--bad", "1:5,7", "--fault",
                               "2:absent", "program", "--param", "19=x", "verify"});
    const std::vector<Operation> ops = {Operation::Erase, Operation::Program, Operation::Verify};
    EXPECT_EQ(o.operations, ops);
    // Index 0 is the command line's socket 1. The lists "300,5" and "5,7" come from two separate
    // --bad options, so the second must add to the first and not replace it.
    EXPECT_EQ(o.badBlocks[0], (std::vector<u32>{5, 7, 300}));  // merged, sorted, once each
    ASSERT_EQ(o.faults.size(), 1u);
    EXPECT_EQ(o.faults[0].socket, 1);
    ASSERT_EQ(o.features.size(), 1u);
    EXPECT_EQ(o.params.at(19), "x");
}

TEST(NandprogCommandLine, JobValuesAreNumbersOfEitherSignTheLastOneOfANumberKept)
{
    EXPECT_TRUE(options({}).values.empty());
    // Number 8 comes twice, first with 0 and then with 1, and only the 1 remains. The value for 4
    // has a blank before its minus sign, which is accepted here.
    const Options o = options({"--value", "8=0", "erase", "--value", "3=-5", "--value", "12=0x7FFFFFFF", "--value",
                               "8=1", "--value", "4= -2147483648"});
    EXPECT_EQ(o.operations, std::vector<Operation>{Operation::Erase});
    // The lowest int is written as a subtraction because 2147483648 without its sign does not fit
    // a 32-bit int. The map compares by number, so the order on the command line plays no part.
    EXPECT_EQ(o.values, (std::map<int, int>{{3, -5}, {4, -2147483647 - 1}, {8, 1}, {12, 0x7FFFFFFF}}));
}

TEST(NandprogCommandLine, SettingsApplyFileThenSetThenScheme)
{
    TempDir dir;
    const std::string file = dir.path("settings.txt");
    // The stream is a temporary, closed and flushed at the end of this statement, so the file is
    // complete before options() reads it. The text mixes a comment, an empty line, a CRLF ending,
    // an indented comment, a hex value and blanks around a value.
    std::ofstream(file) << "# job settings\n"
                           "\n"
                           "Bad block handling type=0\r\n"
                           "   # indented comment\n"
                           "BB: max allowed=0x10\n"
                           "Verify Level= 25 \n";
    Options o = options({"--settings", file});
    // Comments and empty lines leave no entry, the settings keep the file's order, and 0x10
    // arrives as 16.
    const std::vector<std::pair<std::string, u32>> fromFile = {
        {"Bad block handling type", 0}, {"BB: max allowed", 16}, {"Verify Level", 25}};
    EXPECT_EQ(o.features, fromFile);
    // The scheme number follows the "Bad block handling type" setting: the file's 0 takes the
    // place of the default 1.
    EXPECT_EQ(o.schemeNumber(), 0u);

    // --scheme comes first on this line but must still win over the file and --set, which both
    // give 0. What decides is the kind of option, not its position.
    o = options({"--scheme", "0x1", "--settings", file, "--set", "Bad block handling type=0", "--set-text",
                 "EPIAInf1=a b=c"});
    // Settings are appended, not overwritten: three from the file, one from --set and one from
    // --scheme make 5. The same key is in the list three times, and the last entry, 1, is the one
    // in force.
    EXPECT_EQ(o.features.size(), 5u);
    EXPECT_EQ(o.features.back(), std::make_pair(std::string("Bad block handling type"), u32{1}));
    EXPECT_EQ(o.schemeNumber(), 1u);
    ASSERT_EQ(o.textFeatures.size(), 1u);
    EXPECT_EQ(o.textFeatures[0].second, "a b=c");
}

TEST(NandprogCommandLine, SettingsFileErrorsNameTheLine)
{
    TempDir dir;
    // What a line of 500 bytes 0x7F must look like in the message: the first 60 escaped, four
    // characters each, and then "...". The limit counts the bytes taken from the line, not the 240
    // characters shown.
    std::string longJunk;
    for (int i = 0; i < 60; ++i)
        longJunk += "\\x7F";
    const struct {
        std::string text;
        std::string expect;
    } cases[] = {
        {"# fine\nVerify Level 50\n", "line 2"},
        {"Verify Level=fifty\n", "line 1"},
        {"\n\n=3\n", "line 3"},
        {"  = 3 # no key\n", "line 1: \"= 3 # no key\" has an empty key"},
        {"Verify Level=50 fifty\n", "\"50 fifty\" is not a number"},
        // Binary junk is shown escaped and cut short, never as it is; UTF-8 text stays.
        {"\x01\x02\xFF\x80\x1B[2J\n", "line 1: \"\\x01\\x02\\xFF\\x80\\x1B[2J\" is not KEY=VALUE"},
        {std::string(500, '\x7F') + "\n", "line 1: \"" + longJunk + "...\" is not KEY=VALUE"},
        {"Pr\xC3\xBC" "fung=x\n", "\"x\" is not a number"},
        {"Pr\xC3\xBC" "fung\n", "\"Pr\xC3\xBC" "fung\" is not KEY=VALUE"},
    };
    for (const auto& c : cases) {
        const std::string file = dir.path("s.txt");
        // Binary mode keeps the bytes as listed on platforms that translate line ends. Each case
        // overwrites the same file.
        std::ofstream(file, std::ios::binary) << c.text;
        const std::string why = refusal({"--settings", file});
        EXPECT_NE(why.find(c.expect), std::string::npos) << c.text << " -> " << why;
        // Without the cast, a platform with signed char would see UTF-8 bytes as negative and fail
        // them. Bytes from 0x80 up may stay in a message; control characters and 0x7F may not,
        // because they could disturb a terminal.
        for (char ch : why)
            EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) << why;
    }
    EXPECT_NE(refusal({"--settings", dir.path("missing.txt")}).find("cannot read settings file"), std::string::npos);
    // path() without a name is the directory itself. Opening a directory for reading can succeed
    // on some systems, so this case has a message of its own.
    EXPECT_EQ(refusal({"--settings", dir.path()}), "cannot read settings file " + dir.path() + ": is a directory");
}

// A file written by an editor that puts a byte-order mark first, lines up the values and
// comments them.
TEST(NandprogCommandLine, SettingsFileTakesAByteOrderMarkBlanksAndTrailingComments)
{
    TempDir dir;
    const std::string file = dir.path("settings.txt");
    // The literal is split after the byte-order mark because B is a hex digit and would otherwise
    // join the \xBF escape. In "0x10#hex" the comment starts right after the value, with no blank
    // between.
    std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBF" "Bad block handling type = 0   # none\r\n"
                                            "BB: max allowed\t=\t0x10#hex\n"
                                            "  Verify Level=25 \n";
    const std::vector<std::pair<std::string, u32>> expected = {
        {"Bad block handling type", 0}, {"BB: max allowed", 16}, {"Verify Level", 25}};
    // The first key must equal the plain text exactly, so a byte-order mark left in front of it
    // would fail here, as would a tab left in the second key.
    EXPECT_EQ(readSettingsFile(file), expected);
}

TEST(NandprogCommandLine, PrintableKeepsTextAndEscapesTheRest)
{
    // The string with a zero byte is built with its length, since a plain literal would end at the
    // zero. 61 letters are one over the limit and give 60 and the dots. \xC0\xAF would be a
    // two-byte form of the one-byte character '/', which UTF-8 forbids.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"Verify Level", "Verify Level"},
        {"a\tb\nc", "a\\x09b\\x0Ac"},
        {"\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"},  // two-, three-, four-byte UTF-8
        {"\xC3", "\\xC3"},                          // a sequence cut short
        {"\xC0\xAF", "\\xC0\\xAF"},                  // an overlong form
        {std::string("a\0b", 3), "a\\x00b"},
        {std::string(61, 'k'), std::string(60, 'k') + "..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printable(c.in), c.out) << c.in;
}

TEST(NandprogCommandLine, SocketsMasterAndController)
{
    Options o = options({"--sockets", "4,2", "--controller", "standard"});
    // Sockets 4 and 2 set bits 3 and 1, 8 + 2 = 0xA. The order given is lost in the mask, so the
    // master is socket 2, although 4 was named first.
    EXPECT_EQ(o.runSockets, 0xA);
    EXPECT_EQ(o.masterSocket(), 1);  // the first socket in the run
    EXPECT_EQ(o.controller, Controller::Standard);
    o = options({"--sockets", "1,2,3", "--master", "3", "--controller", "accelerated-rev3"});
    // An explicit --master takes the place of the lowest socket: number 3 becomes index 2.
    EXPECT_EQ(o.masterSocket(), 2);
    EXPECT_EQ(o.controller, Controller::AcceleratedRev3);
    EXPECT_EQ(controllerKind(Controller::AcceleratedRev3).version, 0xF110);
    EXPECT_EQ(controllerKind(Controller::AcceleratedRev3).revision, 3);
    EXPECT_EQ(controllerKind(Controller::Accelerated).version, 0xF111);
    EXPECT_EQ(controllerKind(Controller::Accelerated).revision, 6);
    EXPECT_LT(controllerKind(Controller::Standard).version, 0x1000);  // a standard FPGA: no state machine
}

TEST(NandprogCommandLine, FaultsOfEveryKind)
{
    // The text counts sockets from 1 and the parsed fault from 0; the other numbers keep their
    // order and value. Several sit on the default device's limits: block 1023, page 63, word 1055
    // (1024 + 32 - 1) and bit 15 are each the last valid one.
    const struct {
        const char* text;
        int socket;
        FaultKind kind;
        std::vector<u32> args;
    } cases[] = {
        {"1:program-fail:1023:63", 0, FaultKind::ProgramFail, {1023, 63}},
        {"2:erase-fail:0x10", 1, FaultKind::EraseFail, {16}},
        {"3:bitflip:4:5:1055:15", 2, FaultKind::BitFlip, {4, 5, 1055, 15}},
        {"4:stuck-busy", 3, FaultKind::StuckBusy, {}},
        {"1:wrong-id", 0, FaultKind::WrongId, {}},
        {"2:absent", 1, FaultKind::Absent, {}},
        {"3:wear:9:100000", 2, FaultKind::Wear, {9, 100000}},
    };
    for (const auto& c : cases) {
        const Options o = options({"--fault", c.text});
        // An ASSERT, because the lines below index the first fault and would read past an empty
        // list.
        ASSERT_EQ(o.faults.size(), 1u) << c.text;
        EXPECT_EQ(o.faults[0].socket, c.socket) << c.text;
        EXPECT_EQ(o.faults[0].kind, c.kind) << c.text;
        EXPECT_EQ(o.faults[0].args, c.args) << c.text;
    }
}

// Every refusal says what was wrong.
TEST(NandprogCommandLine, RefusalsNameWhatAndWhy)
{
    // Each text is only a part of the message. Many values are the first ones outside their range:
    // page 64, word 1056, bit 16, and for --value 0x80000000 (2^31) and -2147483649, one beyond
    // each end of int. The last two cases only require the option's name.
    const struct {
        std::vector<std::string> args;
        const char* expect;
    } cases[] = {
        {{"--bad", "5:3"}, "socket 5 does not exist"},
        {{"--bad", "0:3"}, "socket 0 does not exist"},
        {{"--bad", "1:1024"}, "block 1024 is out of range"},
        {{"--bad", "1"}, "expected SOCKET:BLOCK"},
        {{"--bad", "1:3,"}, "is not a number"},
        {{"--fault", "1:melt"}, "unknown fault kind \"melt\""},
        {{"--fault", "1:program-fail:3"}, "program-fail takes BLOCK:PAGE"},
        {{"--fault", "1:absent:3"}, "absent takes no arguments"},
        {{"--fault", "1:program-fail:3:64"}, "page 64 is out of range"},
        {{"--fault", "1:bitflip:3:1:1056:0"}, "word 1056 is out of range"},
        {{"--fault", "1:bitflip:3:1:0:16"}, "bit 16 is out of range"},
        {{"--fault", "absent"}, "expected SOCKET:KIND"},
        {{"erase", "prog"}, "unknown operation \"prog\""},
        {{"--controller", "fast"}, "unknown kind"},
        {{"--sockets", "1,1"}, "given twice"},
        {{"--sockets", "1,,2"}, "is not a number"},
        {{"--sockets", "1,5"}, "socket 5 does not exist"},
        {{"--sockets", "1,2", "--master", "3"}, "not in the run"},
        {{"--image", "x.bin", "--image-blocks", "3"}, "excludes"},
        {{"--image", "x.bin", "--seed", "3"}, "excludes"},
        {{"--image-blocks", "0"}, "1 to 1024 blocks"},
        {{"--image-blocks", "1025"}, "1 to 1024 blocks"},
        {{"--image-blocks", "many"}, "is not a number"},
        {{"--set", "Verify Level"}, "is not KEY=VALUE"},
        {{"--set", "Verify Level=-1"}, "is not a number"},
        {{"--scheme", "skip"}, "is not a number"},
        {{"--param", "18"}, "expected N=TEXT"},
        {{"--param", "x=5"}, "is not a number"},
        {{"--value", "8"}, "--value 8: expected N=V"},
        {{"--value", "x=0"}, "is not a number"},
        {{"--value", "8=on"}, "is not a number"},
        {{"--value", "8=-"}, "is not a number"},
        {{"--value", "8=0x80000000"}, "value out of range"},
        {{"--value", "8=-2147483649"}, "value out of range"},
        {{"--value", "0x80000000=1"}, "parameter number too large"},
        {{"--read-out", ""}, "--read-out: empty file name"},
        {{"--json", ""}, "--json: empty file name"},
        {{"--log", ""}, "--log: empty file name"},
        {{"--dump", ""}, "--dump: empty file name"},
        {{"--load", ""}, "--load: empty file name"},
        {{"--settings", ""}, "--settings: empty file name"},
        {{"--image", ""}, "--image: empty file name"},
        // Bad blocks and faults of a socket outside the run would make a test look passed.
        {{"--sockets", "1,3", "--bad", "2:5"}, "--bad 2:5: socket 2 is not in the run (--sockets 1,3)"},
        {{"--sockets", "4", "--fault", "1:program-fail:3:4"}, "--fault 1:program-fail:3:4: socket 1 is not in the run"},
        {{"--frobnicate"}, "--frobnicate"},
        {{"--json"}, "--json"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        const std::string why = refusal(c.args);
        EXPECT_NE(why.find(c.expect), std::string::npos) << joined << "-> \"" << why << "\"";
        // A refusal is one line, even where it quotes what the user typed.
        EXPECT_EQ(why.find('\n'), std::string::npos) << joined;
    }
}

// --geometry names the device in every socket; blocks, pages, words and bits are checked
// against it, and an unknown name is refused with the list of the valid ones.
TEST(NandprogCommandLine, TheGeometryDecidesWhatFitsTheDevice)
{
    EXPECT_EQ(options({}).geometry, "x16");
    EXPECT_EQ(geometryNames(), (std::vector<std::string>{"x16", "x16-2048", "x8-2k", "x8-512", "x8-4k", "x8-4k-224"}));
    // The page size follows from the other columns: main and spare items together, times two bytes
    // on a 16-bit device. For x16 that is (1024 + 32) x 2 = 2112, for x8-4k-224 4096 + 224 = 4320.
    const struct {
        const char* name;
        u32 blocks, pages, mainItems, spareItems, width, markItem, pageBytes;
    } presets[] = {
        {"x16", 1024, 64, 1024, 32, 16, 0, 2112},    {"x16-2048", 2048, 64, 1024, 32, 16, 0, 2112},
        {"x8-2k", 1024, 64, 2048, 64, 8, 0, 2112},   {"x8-512", 4096, 32, 512, 16, 8, 5, 528},
        {"x8-4k", 1024, 64, 4096, 128, 8, 0, 4224}, {"x8-4k-224", 1024, 128, 4096, 224, 8, 0, 4320},
    };
    for (const auto& c : presets) {
        const Geometry g = geometryNamed(c.name);
        EXPECT_EQ(g.name, c.name);
        EXPECT_EQ(g.blocks, c.blocks) << c.name;
        EXPECT_EQ(g.pagesPerBlock, c.pages) << c.name;
        EXPECT_EQ(g.mainItems, c.mainItems) << c.name;
        EXPECT_EQ(g.spareItems, c.spareItems) << c.name;
        EXPECT_EQ(g.dataWidth, c.width) << c.name;
        EXPECT_EQ(g.markItem, c.markItem) << c.name;
        EXPECT_EQ(g.pageBytes(), c.pageBytes) << c.name;
        EXPECT_EQ(options({"--geometry", c.name}).geometry, c.name);
        const std::string last = std::to_string(c.blocks - 1);
        // The largest values that fit must be accepted for each device. For x8-512 these are 4096
        // image blocks, block 4095, page 31, word 527 (512 + 16 - 1) and bit 7.
        const Options o = options({"--geometry", c.name, "--image-blocks", std::to_string(c.blocks), "--bad", "2:" + last,
                                   "--fault", "3:bitflip:" + last + ":" + std::to_string(c.pages - 1) + ":" +
                                                  std::to_string(c.mainItems + c.spareItems - 1) + ":" +
                                                  std::to_string(c.width - 1)});
        EXPECT_EQ(o.imageBlocks, c.blocks) << c.name;
        EXPECT_EQ(o.badBlocks[1], std::vector<u32>{c.blocks - 1}) << c.name;
    }
    // Still x16 after the other geometries were parsed above: choosing one for a job does not
    // change this default.
    EXPECT_EQ(deviceGeometry().name, "x16");

    // The same limits from the other side, each the first value that does not fit. Most would be
    // valid on a larger device, so the range in the message shows that the named geometry was
    // used.
    const struct {
        std::vector<std::string> args;
        const char* expect;
    } refused[] = {
        {{"--geometry", "x32"}, "--geometry x32: unknown geometry (geometries: x16, x16-2048, x8-2k, x8-512, x8-4k, x8-4k-224)"},
        {{"--geometry", ""}, "--geometry : unknown geometry"},
        {{"--geometry", "x8-512", "--image-blocks", "4097"}, "an image has 1 to 4096 blocks"},
        {{"--geometry", "x16-2048", "--bad", "1:2048"}, "block 2048 is out of range (0 to 2047)"},
        {{"--geometry", "x8-512", "--fault", "1:program-fail:3:32"}, "page 32 is out of range (0 to 31)"},
        {{"--geometry", "x8-2k", "--fault", "1:bitflip:3:1:0:8"}, "bit 8 is out of range (0 to 7)"},
        {{"--geometry", "x8-4k", "--fault", "1:bitflip:3:1:4224:0"}, "word 4224 is out of range (0 to 4223)"},
    };
    for (const auto& c : refused)
        EXPECT_NE(refusal(c.args).find(c.expect), std::string::npos) << c.expect << " -> " << refusal(c.args);
}

// --bad-mark: the wide form by default, one spare item of one page when asked, within the
// geometry's spare area and block.
TEST(NandprogCommandLine, BadMarkChoosesTheFormOfTheFactoryMarks)
{
    const Geometry x16 = geometryNamed("x16"), x8 = geometryNamed("x8-512");
    // The form is worked out for the geometry passed in, not the one in the options: these options
    // name none, yet the item is 5, the mark item of x8-512.
    const MarkForm wide = options({"--bad", "1:3"}).markForm(x8);
    EXPECT_TRUE(wide.wide);
    EXPECT_EQ(wide.item, 5u);  // where a load looks: the records' mark item, page 0
    EXPECT_EQ(wide.page, 0u);
    EXPECT_TRUE(options({"--bad", "1:3", "--bad-mark", "all"}).markForm(x16).wide);

    // Spare item 15 and page 31 are the last of an x8-512 block, which has 16 spare items and 32
    // pages.
    const Options narrow = options({"--geometry", "x8-512", "--bad", "1:3", "--bad-mark", "15:31"});
    EXPECT_EQ(narrow.narrowMark, std::make_optional(std::make_pair(15u, 31u)));
    const MarkForm f = narrow.markForm(x8);
    EXPECT_FALSE(f.wide);
    EXPECT_EQ(f.item, 15u);
    EXPECT_EQ(f.page, 31u);
    // --load without --bad is enough to make --bad-mark meaningful. Numbers may be hex here too:
    // 0x1F is item 31, the last of the default device's 32.
    EXPECT_EQ(options({"--load", "in", "--bad-mark", "0x1F:1"}).narrowMark, std::make_optional(std::make_pair(31u, 1u)));

    const struct {
        std::vector<std::string> args;
        const char* expect;
    } refused[] = {
        {{"--bad", "1:3", "--bad-mark", "32:0"}, "--bad-mark 32:0: spare item 32 is out of range (0 to 31)"},
        {{"--geometry", "x8-512", "--bad", "1:3", "--bad-mark", "16:0"}, "spare item 16 is out of range (0 to 15)"},
        {{"--geometry", "x8-512", "--bad", "1:3", "--bad-mark", "0:32"}, "page 32 is out of range (0 to 31)"},
        {{"--bad", "1:3", "--bad-mark", "narrow"}, "--bad-mark narrow: expected all or ITEM:PAGE"},
        {{"--bad", "1:3", "--bad-mark", "1:2:3"}, "expected all or ITEM:PAGE"},
        {{"--bad", "1:3", "--bad-mark", "a:0"}, "\"a\" is not a number"},
        {{"--bad-mark", "0:0"}, "--bad-mark 0:0: no --bad blocks to mark and no --load to read marks from"},
    };
    for (const auto& c : refused)
        EXPECT_NE(refusal(c.args).find(c.expect), std::string::npos) << c.expect << " -> " << refusal(c.args);
}

// --dump-blocks and --dump-sockets: a range of device blocks within the geometry and sockets of
// the run, each only with --dump; without them the whole device of every socket in the run.
TEST(NandprogCommandLine, DumpBlocksAndSocketsChooseWhatTheDumpHolds)
{
    const Options whole = options({"--dump", "out", "--sockets", "1,3"});
    // No value stands for the whole device, so a reader of this field must handle that case and
    // not expect a full range.
    EXPECT_FALSE(whole.dumpBlocks.has_value());
    EXPECT_TRUE(whole.dumps(0));
    EXPECT_FALSE(whole.dumps(1));
    EXPECT_TRUE(whole.dumps(2));
    EXPECT_FALSE(options({"--sockets", "1"}).dumps(0));  // no --dump

    // Both ends belong to the range, and either may be hex. The sockets 4 and 2 become indexes 3
    // and 1, whatever their order.
    const Options part = options({"--dump", "out", "--dump-blocks", "5-0x10", "--dump-sockets", "4,2"});
    EXPECT_EQ(part.dumpBlocks, std::make_optional(std::make_pair(5u, 16u)));
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(part.dumps(s), s == 1 || s == 3) << s;
    // First and last may be the same block, which gives a range of one.
    EXPECT_EQ(options({"--dump", "o", "--dump-blocks", "1023-1023"}).dumpBlocks, std::make_optional(std::make_pair(1023u, 1023u)));
    EXPECT_EQ(options({"--geometry", "x8-512", "--dump", "o", "--dump-blocks", "0-4095"}).dumpBlocks,
              std::make_optional(std::make_pair(0u, 4095u)));

    // "-3" is split at its dash into an empty FIRST and 3, so it is refused as a bad number and
    // not for its form. An empty --dump-sockets likewise counts as one empty number.
    const struct {
        std::vector<std::string> args;
        const char* expect;
    } refused[] = {
        {{"--dump", "o", "--dump-blocks", "0-1024"}, "--dump-blocks 0-1024: block 1024 is out of range (0 to 1023)"},
        {{"--geometry", "x8-512", "--dump", "o", "--dump-blocks", "4096-4096"}, "block 4096 is out of range (0 to 4095)"},
        {{"--dump", "o", "--dump-blocks", "9-8"}, "--dump-blocks 9-8: FIRST 9 is after LAST 8"},
        {{"--dump", "o", "--dump-blocks", "7"}, "--dump-blocks 7: expected FIRST-LAST (device blocks, inclusive)"},
        {{"--dump", "o", "--dump-blocks", "1-2-3"}, "expected FIRST-LAST"},
        {{"--dump", "o", "--dump-blocks", "-3"}, "\"\" is not a number"},
        {{"--dump", "o", "--dump-blocks", "a-3"}, "\"a\" is not a number"},
        {{"--dump-blocks", "0-3"}, "--dump-blocks 0-3: needs --dump"},
        {{"--dump-sockets", "1"}, "--dump-sockets 1: needs --dump"},
        {{"--dump", "o", "--sockets", "1,2", "--dump-sockets", "3"},
         "--dump-sockets 3: socket 3 is not in the run (--sockets 1,2)"},
        {{"--dump", "o", "--dump-sockets", "5"}, "--dump-sockets 5: socket 5 does not exist (sockets are 1 to 4)"},
        {{"--dump", "o", "--dump-sockets", "2,2"}, "--dump-sockets 2,2: socket 2 is given twice"},
        {{"--dump", "o", "--dump-sockets", ""}, "is not a number"},
    };
    for (const auto& c : refused)
        EXPECT_NE(refusal(c.args).find(c.expect), std::string::npos) << c.expect << " -> " << refusal(c.args);
}

TEST(NandprogCommandLine, HelpAndSchemeListEndWithoutAJob)
{
    ParseOutcome p = parse({"--help"});
    EXPECT_FALSE(p.run);
    EXPECT_EQ(p.exitCode, 0);
    EXPECT_NE(p.output.find("--fault"), std::string::npos);
    EXPECT_NE(p.output.find("--bad-mark"), std::string::npos);
    // The line breaks at both ends make this match one whole line of the help, columns included,
    // and not a part of a longer one.
    EXPECT_NE(p.output.find("\n  x8-512    x8, 4096 blocks of 32 pages of 512 + 16 bytes\n"), std::string::npos)
        << p.output;

    p = parse({"--version"});
    EXPECT_FALSE(p.run);
    EXPECT_EQ(p.exitCode, 0);
    EXPECT_EQ(p.output, versionText());

    p = parse({"--list-schemes"});
    EXPECT_FALSE(p.run);
    EXPECT_EQ(p.exitCode, 0);
    EXPECT_EQ(p.output, schemeTable(false));
    // Only the start of the row is fixed: the number in decimal and in hex, then the name.
    EXPECT_NE(p.output.find("\n     1  0x01  Skip Bad Blocks "), std::string::npos) << p.output;
    // On its own this option is refused, so it does not print a list by itself.
    EXPECT_THROW(parse({"--registry-order"}), UsageError);
    EXPECT_EQ(schemeName(1), std::optional<std::string>("Skip Bad Blocks"));
    // An unknown number gives no value, which callers can tell apart from a scheme with an empty
    // name.
    EXPECT_EQ(schemeName(0xFFFF), std::nullopt);
}

}  // namespace
