// The runner's files: outputs that replace their targets only when complete, and the checks
// that keep outputs off the inputs and off each other before a job runs.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/ToolsTestSupport.h"
#include "tools/nandprog/Files.h"
#include "tools/nandprog/Options.h"

namespace {

using namespace nandprog;
namespace fs = std::filesystem;

// The names in a directory, hidden ones (temporaries) included.
std::vector<std::string> names(const std::string& dir)
{
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir))
        n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
}

std::string text(const std::string& path) { return readText(path); }

void put(const std::string& path, const std::string& s) { writeBytes(path, std::vector<u8>(s.begin(), s.end())); }

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::string refusal(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(NandprogOutputFile, TheTargetHoldsTheOldOrTheWholeNewContentNeverAPart)
{
    TempDir dir;
    const std::string target = dir.path("out.bin");
    put(target, "old");
    chmod(target.c_str(), 0640);
    {
        OutputFile out(target);
        out.write("new ", 4);
        EXPECT_EQ(text(target), "old");
        ASSERT_EQ(names(dir.path()).size(), 2u);  // the target and a temporary beside it
        EXPECT_EQ(names(dir.path())[0].rfind(".out.bin.", 0), 0u) << names(dir.path())[0];
        out.write("content", 7);
        out.commit();
    }
    EXPECT_EQ(text(target), "new content");
    EXPECT_EQ(modeOf(target), 0640u);  // the target's mode is kept
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"out.bin"});

    // Not committed (an error on the way, an exception): the temporary goes, the target stays.
    {
        OutputFile out(target);
        out.write("partial", 7);
    }
    EXPECT_EQ(text(target), "new content");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"out.bin"});

    // A new file gets the mode the process would give it.
    const mode_t mask = umask(022);
    writeOutput(dir.path("fresh.txt"), "x");
    umask(mask);
    EXPECT_EQ(text(dir.path("fresh.txt")), "x");
    EXPECT_EQ(modeOf(dir.path("fresh.txt")), 0644u);
}

TEST(NandprogOutputFile, LinksAreFollowedAndSpecialFilesWrittenDirectly)
{
    TempDir dir;
    put(dir.path("real.txt"), "old");
    fs::create_symlink("real.txt", dir.path("link.txt"));
    writeOutput(dir.path("link.txt"), "new");
    EXPECT_TRUE(fs::is_symlink(dir.path("link.txt")));
    EXPECT_EQ(text(dir.path("real.txt")), "new");

    writeOutput("/dev/null", "nothing");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // A device that takes nothing fails the output, with its reason.
    EXPECT_EQ(refusal([] { writeOutput("/dev/full", std::string(100000, 'x')); }),
              "cannot write /dev/full: No space left on device");

    EXPECT_EQ(refusal([&] { writeOutput(dir.path(), "x"); }), "cannot write " + dir.path() + ": is a directory");
    EXPECT_EQ(refusal([&] { writeOutput(dir.path("none/x.txt"), "x"); }),
              "cannot write " + dir.path("none/x.txt") + ": No such file or directory");
}

// What a signal handler does: the temporaries of the outputs being written disappear, and the
// target keeps what it held.
TEST(NandprogOutputFile, TemporariesCanBeRemovedFromASignalHandler)
{
    TempDir dir;
    put(dir.path("a.bin"), "old");
    OutputFile a(dir.path("a.bin")), b(dir.path("b.bin"));
    a.write("xx", 2);
    b.write("yy", 2);
    EXPECT_EQ(names(dir.path()).size(), 3u);
    removeTemporaryOutputs();
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"a.bin"});
    EXPECT_EQ(text(dir.path("a.bin")), "old");
    EXPECT_THROW(a.commit(), std::runtime_error);  // nothing left to put in place
    EXPECT_EQ(text(dir.path("a.bin")), "old");
}

Options withFiles(const std::vector<Operation>& ops)
{
    Options o;
    o.operations = ops;
    return o;
}

TEST(NandprogFileChecks, OutputsNeverMeetInputsOrEachOther)
{
    TempDir dir;
    put(dir.path("img.bin"), "image");
    fs::create_directories(dir.path("devs"));
    const std::string img = dir.path("img.bin");

    // The default read-out only counts when read runs.
    Options o = withFiles({Operation::Program, Operation::Verify});
    o.imagePath = img;
    o.readOut = img;
    EXPECT_NO_THROW(checkSameFiles(o));
    o.operations.push_back(Operation::Read);
    EXPECT_NE(refusal([&] { checkSameFiles(o); }).find("is the same file as --image"), std::string::npos);

    // The settings file and a dump over the image are inputs met too.
    o = withFiles({Operation::Id});
    o.settingsPath = dir.path("s.txt");
    o.logPath = dir.path("devs/../s.txt");
    EXPECT_NE(refusal([&] { checkSameFiles(o); }).find("is the same file as --settings"), std::string::npos);
    o = withFiles({Operation::Id});
    o.imagePath = dir.path("devs/socket3.bin");
    o.dumpDir = dir.path("devs");
    EXPECT_NE(refusal([&] { checkSameFiles(o); }).find("(" + dir.path("devs") + "/socket3.bin) is the same file as --image"),
              std::string::npos);
    o.runSockets = 0x3;  // socket 3 is not dumped
    EXPECT_NO_THROW(checkSameFiles(o));

    // Terminals, pipes and /dev/null take several outputs.
    o = withFiles({Operation::Read});
    o.readOut = o.jsonPath = o.logPath = "/dev/null";
    EXPECT_NO_THROW(checkSameFiles(o));
}

TEST(NandprogFileChecks, OutputsAreMadeWritableBeforeTheJob)
{
    TempDir dir;
    Options o = withFiles({Operation::Id});
    o.dumpDir = dir.path("a/b/c");
    o.runSockets = 0x5;
    o.jsonPath = dir.path("j.json");
    checkOutputsWritable(o);
    EXPECT_TRUE(fs::is_directory(dir.path("a/b/c")));  // made when missing
    EXPECT_TRUE(fs::is_empty(dir.path("a/b/c")));      // and nothing left in it
    EXPECT_FALSE(fs::exists(dir.path("j.json")));

    fs::create_directories(dir.path("a/b/c/socket3.bin"));
    EXPECT_EQ(refusal([&] { checkOutputsWritable(o); }),
              "cannot write " + dir.path("a/b/c/socket3.bin") + ": is a directory");
}

}  // namespace
