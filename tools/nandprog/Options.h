// The runner's command line: operations, image, settings, sockets, bad blocks, faults, controller,
// device contents in and out, and the summary files. Everything is checked here, before any
// simulated hardware is built, so that a job either runs or stops with one clear message.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "include/NandTypes.h"

namespace nandprog {

// Geometry of the device in every socket, as the runner needs it for images and dumps.
struct Geometry {
    u32 blocks = 0;
    u32 pagesPerBlock = 0;
    u32 mainItems = 0;   // bus items (16-bit words on an x16 device)
    u32 spareItems = 0;
    u32 dataWidth = 16;  // 8 or 16
    u32 markItem = 0;    // the spare item the device records name for the factory mark
    std::string name;         // the preset's (--geometry)
    std::string description;  // one line

    u32 pageItems() const { return mainItems + spareItems; }
    u32 itemBytes() const { return dataWidth / 8; }
    u32 pageBytes() const { return pageItems() * itemBytes(); }
    u32 mainBytes() const { return mainItems * itemBytes(); }
    u32 blockBytes() const { return pageBytes() * pagesPerBlock; }
    u64 deviceBytes() const { return static_cast<u64>(blockBytes()) * blocks; }
};

// The device this load module programs: the "x16" preset.
Geometry deviceGeometry();
const char* deviceName();
// The geometry of a device preset (--geometry); throws UsageError naming the valid ones.
Geometry geometryNamed(const std::string& name);
// The presets' names, this module's device first.
std::vector<std::string> geometryNames();

// Where a factory bad block is marked (--bad) and looked for (--load). The wide form is what
// devices ship: every spare item of pages 0 and 1 reads 0x00, which each scheme's mark
// position sees; a load takes a block as marked when the records' mark item of page 0 is not
// erased. The narrow form marks and looks at one spare item of one page.
struct MarkForm {
    bool wide = true;
    u32 item = 0;  // spare item looked at (wide: the records' mark item)
    u32 page = 0;  // page looked at (wide: 0)
};
// The pages a wide mark covers.
constexpr u32 kWideMarkPages = 2;

enum class Operation { Id, Erase, Blank, Program, Verify, Read };
// "id", "erase", "blank", "program", "verify", "read".
const char* operationName(Operation op);
std::optional<Operation> operationFromName(const std::string& name);

enum class Controller { Accelerated, AcceleratedRev3, Standard };
struct ControllerKind {
    Controller kind;
    const char* name;
    u16 version;
    u8 revision;
};
const ControllerKind& controllerKind(Controller c);

enum class FaultKind { ProgramFail, EraseFail, BitFlip, StuckBusy, WrongId, Absent, Wear };
struct Fault {
    int socket = 0;            // socket index 0-3
    FaultKind kind = FaultKind::Absent;
    std::vector<u32> args;     // as given: block, page, word, bit / block, erases
    std::string text;          // the argument as written, for messages
};

struct Options {
    std::vector<Operation> operations{Operation::Erase, Operation::Blank, Operation::Program, Operation::Verify};

    std::string imagePath;     // empty: a generated image
    std::string settingsPath;  // the settings file read, if any
    u32 imageBlocks = 64;
    u32 seed = 1;
    // --image-layout main: the image file and the read-out hold main areas only (spare areas
    // erased in the host's copy); else the host's raw form.
    bool mainLayout = false;
    std::string saveImage;     // --save-image: the generated image in the raw form

    // Special features in the order they are applied (settings file, then --set, then --scheme).
    std::vector<std::pair<std::string, u32>> features;
    std::vector<std::pair<std::string, std::string>> textFeatures;
    std::map<int, std::string> params;
    // Numeric job values (--value), as ParamValueGet answers them; the host's defaults for the rest.
    std::map<int, int> values;

    u8 runSockets = 0xF;                          // bit s = socket index s
    std::string geometry = "x16";                 // the device preset in every socket
    std::array<std::vector<u32>, 4> badBlocks;    // factory bad blocks per socket index
    // --bad-mark ITEM:PAGE: the narrow mark form (spare item, page); none: the wide form.
    std::optional<std::pair<u32, u32>> narrowMark;
    std::vector<Fault> faults;
    Controller controller = Controller::Accelerated;

    std::string loadDir;
    std::string dumpDir;
    // --dump-blocks FIRST-LAST (device blocks, inclusive): none, the whole device.
    std::optional<std::pair<u32, u32>> dumpBlocks;
    // --dump-sockets: bit s = socket index s; the sockets in the run that are dumped.
    u8 dumpSockets = 0xF;
    std::string readOut = "read.bin";
    int master = -1;           // socket index; -1: the first socket in the run

    std::string jsonPath;
    std::string logPath;
    bool quiet = false;
    bool verbose = false;
    bool listSettings = false;  // standard output shows the settings the algorithm read, alone

    // The scheme the job asks for: the last "Bad block handling type" applied, 1 when none is.
    u32 schemeNumber() const;
    // The socket index read operations take their data from.
    int masterSocket() const;
    // The mark form of --bad and --load on a device of that geometry.
    MarkForm markForm(const Geometry& geometry) const;
    // The socket index is dumped after the job (--dump, --dump-sockets).
    bool dumps(int socket) const
    {
        return !dumpDir.empty() && (runSockets & dumpSockets & (1u << socket)) != 0;
    }
};

// A command line that cannot be run; the text says what and why, in one line.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ParseOutcome {
    bool run = false;          // false: exit at once with exitCode after printing output
    int exitCode = 0;
    std::string output;        // help or the scheme list, for stdout
    Options options;
};

// Throws UsageError for anything that is not a runnable job. Blocks, pages and words are
// checked against the geometry --geometry names.
ParseOutcome parseCommandLine(int argc, const char* const* argv);

// Building blocks of the parser, open for the tests.
// Text from the user or a file as messages show it: printable characters and valid UTF-8 as
// they are, any other byte as \xNN, at most `limit` characters and then "...".
std::string printable(const std::string& text, size_t limit = 60);
// Decimal or 0x hexadecimal, 0 .. 2^32 - 1, nothing else around it.
u32 parseNumber(const std::string& text, const std::string& what);
// "KEY=VALUE": the key is everything before the first '=', and must not be empty or begin or
// end with blanks (keys are matched character for character).
std::pair<std::string, std::string> splitKeyValue(const std::string& text, const std::string& what);
// One KEY=VALUE a line with numeric values; blank lines and lines whose first non-blank
// character is '#' are skipped. Blanks around the key and the value do not count, a '#' after
// the '=' begins a comment, and a UTF-8 byte-order mark at the start is passed over.
std::vector<std::pair<std::string, u32>> readSettingsFile(const std::string& path);
// "1,2,4" -> socket mask.
u8 parseSockets(const std::string& list);
// "S:B[,B...]" -> socket index and blocks.
std::pair<int, std::vector<u32>> parseBadBlocks(const std::string& text, const Geometry& geometry);
Fault parseFault(const std::string& text, const Geometry& geometry);
// "all" -> none (the wide form); "ITEM:PAGE" -> spare item and page.
std::optional<std::pair<u32, u32>> parseBadMark(const std::string& text, const Geometry& geometry);

// --version: the runner's version and the load module's identity and signature, as its records
// give them.
std::string versionText();

// The registry of bad-block schemes: unique number and display name, in registry order.
std::vector<std::pair<u32, std::string>> schemeList();
// Display name of the first scheme with that number, if there is one.
std::optional<std::string> schemeName(u32 number);

}  // namespace nandprog
