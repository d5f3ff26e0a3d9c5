/*
 * Turns the command line into a checked Options value, or into text to print when the user asks
 * for help, the version or the scheme table. CLI11 collects most arguments as plain strings, and
 * parseCommandLine then converts them with the parse helpers, so numbers, sockets and ranges
 * follow one set of rules and complaints leave as UsageError. The geometry is resolved before the
 * image size, bad blocks, marks, faults and dump range, because their limits come from it. The
 * mask of run sockets is likewise set before the options that name a socket are checked against
 * it. Sockets are 1 to 4 in text and 0 to 3 once parsed.
 */
#include "tools/nandprog/Options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <CLI/CLI.hpp>

#include "bbm/BBSchemeList.h"
#include "bbm/BadBlockMgr.h"
#include "frame/LmAlgMain.h"
#include "sim/DevicePresets.h"
#include "tools/nandprog/Files.h"
#include "tools/nandprog/SchemeCatalog.h"

namespace nandprog {

namespace {

// --scheme is stored as an ordinary numeric feature under this key, and Options::schemeNumber
// looks for it there. A --set or settings-file line with exactly this key therefore selects the
// scheme too.
const char* const kSchemeKey = "Bad block handling type";
// The message in parseSocketNumber, the default socket list and the help texts spell the sockets
// out as 1 to 4, so a change here has to reach them as well.
constexpr int kSockets = 4;

// The name column is what --controller matches, exactly. The first row doubles as the fallback of
// controllerKind, so the order of the rows matters.
const ControllerKind kControllers[] = {
    {Controller::Accelerated, "accelerated", 0xF111, 6},
    {Controller::AcceleratedRev3, "accelerated-rev3", 0xF110, 3},
    {Controller::Standard, "standard", 0x0008, 0},
};

// Searched in both directions: by value in operationName and by name in operationFromName. An
// operation without a row cannot be given on the command line and shows as "?".
const std::pair<Operation, const char*> kOperations[] = {
    {Operation::Id, "id"},         {Operation::Erase, "erase"},   {Operation::Blank, "blank"},
    {Operation::Program, "program"}, {Operation::Verify, "verify"}, {Operation::Read, "read"},
};

// How one fault kind is written after SOCKET:KIND. Arguments are recognised by position alone, in
// the order block, page, word, bit.
struct FaultSyntax {
    FaultKind kind;
    const char* name;
    const char* args;  // as shown in messages
    // Has to agree with the names listed in args. parseFault also indexes its four-entry limit
    // table with it, so it may not exceed 4.
    size_t count;
};
// A kind with new argument meanings needs more than a row here: parseFault checks the second
// argument as a page for each kind but Wear.
const FaultSyntax kFaults[] = {
    {FaultKind::ProgramFail, "program-fail", "BLOCK:PAGE", 2},
    {FaultKind::EraseFail, "erase-fail", "BLOCK", 1},
    {FaultKind::BitFlip, "bitflip", "BLOCK:PAGE:WORD:BIT", 4},
    {FaultKind::StuckBusy, "stuck-busy", "", 0},
    {FaultKind::WrongId, "wrong-id", "", 0},
    {FaultKind::Absent, "absent", "", 0},
    {FaultKind::Wear, "wear", "BLOCK:N", 2},
};

// Empty parts are kept: "1,,2" gives "1", "" and "2", and an empty text gives one empty part. The
// number parsers rely on this, since parseNumber refuses the empty part and a stray separator thus
// becomes an error.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::string::size_type from = 0;
    for (;;) {
        const auto at = text.find(sep, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return parts;
        from = at + 1;
    }
}

// Converts the user's 1-based number to the index used in masks and arrays: "3" gives 2. 0 and 5
// are refused, and so is text that is no number.
int parseSocketNumber(const std::string& text, const std::string& what)
{
    const u32 n = parseNumber(text, what);
    if (n < 1 || n > kSockets)
        throw UsageError(what + ": socket " + text + " does not exist (sockets are 1 to 4)");
    return static_cast<int>(n) - 1;
}

// The limit is exclusive: with 64 blocks, 63 is accepted and 64 refused. It must be at least 1,
// because the message prints limit - 1 as the highest value.
u32 parseBelow(const std::string& text, u32 limit, const char* name, const std::string& what)
{
    const u32 v = parseNumber(text, what);
    if (v >= limit)
        throw UsageError(what + ": " + name + " " + text + " is out of range (0 to " + std::to_string(limit - 1) + ")");
    return v;
}

// The cast is needed because isspace is undefined for negative values, which a plain char holds
// for bytes from 0x80 up where char is signed.
bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The second loop stops at a, so a text of blanks only gives an empty string.
std::string trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && blank(s[a]))
        ++a;
    while (b > a && blank(s[b - 1]))
        --b;
    return s.substr(a, b - a);
}

// Bytes of the UTF-8 sequence at text[i], 0 when none begins there.
size_t utf8Length(const std::string& text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    // Lead bytes 0xC0 and 0xC1 could only begin overlong forms, and those above 0xF4 would lie
    // past U+10FFFF, so they count as no sequence. Continuation bytes (0x80 to 0xBF) do not begin
    // one either.
    const size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // Has to come before the loop below: a sequence cut off by the end of the text would otherwise
    // be read past it.
    if (n == 0 || i + n > text.size())
        return 0;
    // Each following byte must have the form 10xxxxxx.
    for (size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    return n;
}

// Big-endian: 00 00 01 2C gives 300. The first byte is widened to u32 before its shift, because a
// byte of 0x80 or more shifted by 24 would not fit the int it is promoted to.
u32 beWord(const u8* p) { return static_cast<u32>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The NUL-terminated text at the start of a record field.
std::string fieldText(const u8* p, size_t size)
{
    // Without a NUL, find returns p + size and the whole field is the text, so the read stays
    // inside the field.
    const u8* end = std::find(p, p + size, 0);
    return std::string(p, end);
}

// Makes a parser message fit a one-line error: line breaks turn into spaces, and the spaces left
// at the end are dropped.
std::string oneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Evaluates the preset's methods once into plain fields, so that the range checks here need only a
// Geometry.
Geometry geometryOf(const sim::DevicePreset& p)
{
    Geometry g;
    g.blocks = p.blocks();
    g.pagesPerBlock = p.pagesPerBlock();
    g.mainItems = p.mainItems();
    g.spareItems = p.spareItems();
    g.dataWidth = p.dataWidth();
    g.markItem = p.markItem();
    g.name = p.name;
    g.description = p.description;
    return g;
}

std::string geometryList()
{
    std::string list;
    for (const std::string& n : geometryNames())
        list += (list.empty() ? "" : ", ") + n;
    return list;
}

}  // namespace

// The geometry of the module's own preset, whatever --geometry says; geometryNamed gives the one
// the user chose.
Geometry deviceGeometry() { return geometryOf(sim::moduleDevicePreset()); }

Geometry geometryNamed(const std::string& name)
{
    // An unknown name comes back as NULL and is turned into an error that lists the valid names.
    // The name goes through printable because it is raw user input.
    const sim::DevicePreset* p = sim::findDevicePreset(name);
    if (p == nullptr)
        throw UsageError("--geometry " + printable(name) + ": unknown geometry (geometries: " + geometryList() + ")");
    return geometryOf(*p);
}

std::vector<std::string> geometryNames()
{
    std::vector<std::string> names;
    for (const sim::DevicePreset& p : sim::devicePresets())
        names.push_back(p.name);
    return names;
}

const char* deviceName() { return "TOS_TY9A0A111300KA_TFBGA130"; }

const char* operationName(Operation op)
{
    for (const auto& o : kOperations)
        if (o.first == op)
            return o.second;
    return "?";
}

// The match is exact, including case. An unknown name gives no value instead of throwing, so the
// caller words the error.
std::optional<Operation> operationFromName(const std::string& name)
{
    for (const auto& o : kOperations)
        if (name == o.second)
            return o.first;
    return std::nullopt;
}

// Returns a reference into the static table, which stays valid for the whole program. A value
// without a row gets the first one, accelerated.
const ControllerKind& controllerKind(Controller c)
{
    for (const ControllerKind& k : kControllers)
        if (k.kind == c)
            return k;
    return kControllers[0];
}

// The last entry with the key wins, and 1 applies when there is none. parseCommandLine appends the
// settings file first, then --set, then --scheme, so with 0 in the file and --scheme 1 the answer
// is 1. Text features are not looked at.
u32 Options::schemeNumber() const
{
    u32 n = 1;
    for (const auto& f : features)
        if (f.first == kSchemeKey)
            n = f.second;
    return n;
}

// An ITEM:PAGE mark from --bad-mark replaces the whole form. Otherwise only the item comes from
// the geometry, and width and page keep MarkForm's defaults.
MarkForm Options::markForm(const Geometry& geometry) const
{
    MarkForm f;
    if (narrowMark) {
        f.wide = false;
        f.item = narrowMark->first;
        f.page = narrowMark->second;
    } else {
        f.item = geometry.markItem;
    }
    return f;
}

// A socket index: the one given by --master, else the lowest bit of the run mask, so sockets 3 and
// 4 in the run give 2. An empty mask gives -1.
int Options::masterSocket() const
{
    if (master >= 0)
        return master;
    for (int s = 0; s < kSockets; ++s)
        if (runSockets & (1u << s))
            return s;
    return -1;
}

// Makes user text fit for a message: printable ASCII and well-formed UTF-8 sequences pass
// unchanged, other bytes become \xNN, so a line feed shows as \x0A. The limit counts characters
// shown, not bytes; a multi-byte sequence or an escape counts as one.
std::string printable(const std::string& text, size_t limit)
{
    std::string out;
    size_t shown = 0;
    for (size_t i = 0; i < text.size(); ++shown) {
        // Tested only while input remains, so a text of exactly limit characters gets no "...".
        if (shown == limit) {
            out += "...";
            break;
        }
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // n is the number of bytes to copy as they stand; 0 sends a single byte to the escape
        // below. Advancing by one byte there lets a valid sequence right after a bad byte still be
        // recognised.
        const size_t n = c >= 0x80 ? utf8Length(text, i) : (c >= 0x20 && c < 0x7F ? 1 : 0);
        if (n != 0) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        // Room for a backslash, x, two hex digits and the terminating NUL.
        char b[5];
        std::snprintf(b, sizeof b, "\\x%02X", c);
        out += b;
        ++i;
    }
    return out;
}

// Accepts plain decimal or 0x hexadecimal digits and nothing else. A leading zero does not mean
// octal: "010" is 10. "0x" alone is too short for the hex form and fails as decimal because of the
// x.
u32 parseNumber(const std::string& text, const std::string& what)
{
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Checked before strtoull because that function would also take leading blanks and a sign, and
    // would turn "-1" into a huge positive number.
    const bool ok = !digits.empty() && std::all_of(digits.begin(), digits.end(), [hex](char c) {
        return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
    if (!ok)
        throw UsageError(what + ": \"" + printable(text) + "\" is not a number (decimal or 0x hexadecimal)");
    // strtoull sets errno only on failure, so a value left by an earlier call would look like an
    // overflow.
    errno = 0;
    const unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    // ERANGE catches what does not fit in 64 bits, the comparison what lies between 32 and 64,
    // such as 0x100000000.
    if (errno == ERANGE || v > 0xFFFFFFFFull)
        throw UsageError(what + ": " + printable(text) + " does not fit in 32 bits");
    return static_cast<u32>(v);
}

// Cuts at the first '=', so "a=b=c" gives key "a" and value "b=c". The value may be empty and
// keeps its blanks; a caller that wants a number trims it.
std::pair<std::string, std::string> splitKeyValue(const std::string& text, const std::string& what)
{
    const auto eq = text.find('=');
    if (eq == std::string::npos)
        throw UsageError(what + ": \"" + printable(text) + "\" is not KEY=VALUE");
    std::string key = text.substr(0, eq);
    if (key.empty())
        throw UsageError(what + ": \"" + printable(text) + "\" has an empty key");
    // Refused instead of trimmed, since a key that differs by a blank would simply not be found.
    // The empty-key test above has to come first, because front and back need at least one
    // character.
    if (blank(key.front()) || blank(key.back()))
        throw UsageError(what + ": key \"" + printable(key) + "\" begins or ends with a blank (keys are matched exactly)");
    return {key, text.substr(eq + 1)};
}

// Returns the entries in file order with repeated keys kept, which lets a later line override an
// earlier one where the last entry counts. Unlike splitKeyValue, it trims blanks around the key,
// so "key = 5" is accepted.
std::vector<std::pair<std::string, u32>> readSettingsFile(const std::string& path)
{
    const std::string unusable = unreadableReason(path);
    if (!unusable.empty())
        throw UsageError("cannot read settings file " + path + ": " + unusable);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UsageError("cannot read settings file " + path + ": " + std::strerror(errno));
    std::vector<std::pair<std::string, u32>> settings;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        // A UTF-8 byte order mark is no blank to trim, so it would otherwise become part of the
        // first key or hide a leading '#'.
        if (n == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        const std::string where = path + " line " + std::to_string(n);
        const auto eq = t.find('=');
        if (eq == std::string::npos)
            throw UsageError(where + ": \"" + printable(t) + "\" is not KEY=VALUE");
        const std::string key = trim(t.substr(0, eq));
        if (key.empty())
            throw UsageError(where + ": \"" + printable(t) + "\" has an empty key");
        std::string value = t.substr(eq + 1);
        // A '#' after the '=' starts a comment, while one inside the key stays: "A#1=5 # note"
        // gives key "A#1" and value 5. Without a '#', find returns npos, and min turns that into
        // the end of the string, where erase removes nothing; erase at npos would throw.
        value.erase(std::min(value.find('#'), value.size()));
        settings.emplace_back(key, parseNumber(trim(value), where));
    }
    // getline ends the loop on a read error just as at the end of the file. Without this test a
    // partly read file would pass for a complete one.
    if (in.bad())
        throw UsageError("cannot read settings file " + path + ": read error");
    return settings;
}

// Bit s stands for socket s + 1: "1,3" gives 0x05. The order does not matter, a repeated socket is
// an error, and an empty list fails as a missing number, so the mask returned is not 0.
u8 parseSockets(const std::string& list)
{
    u8 mask = 0;
    for (const std::string& part : split(list, ',')) {
        const int s = parseSocketNumber(part, "--sockets " + list);
        if (mask & (1u << s))
            throw UsageError("--sockets " + list + ": socket " + part + " is given twice");
        mask = static_cast<u8>(mask | (1u << s));
    }
    return mask;
}

// "2:5,9" gives socket index 1 and blocks 5 and 9. Order and repeats are kept here; the caller
// merges, sorts and removes duplicates.
std::pair<int, std::vector<u32>> parseBadBlocks(const std::string& text, const Geometry& geometry)
{
    const std::string what = "--bad " + text;
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        throw UsageError(what + ": expected SOCKET:BLOCK[,BLOCK...]");
    const int socket = parseSocketNumber(text.substr(0, colon), what);
    std::vector<u32> blocks;
    for (const std::string& b : split(text.substr(colon + 1), ','))
        blocks.push_back(parseBelow(b, geometry.blocks, "block", what));
    return {socket, blocks};
}

// No value means the form "all", not a failure; failures throw. The pair is item first, then page,
// the order Options::markForm reads it in.
std::optional<std::pair<u32, u32>> parseBadMark(const std::string& text, const Geometry& geometry)
{
    if (text == "all")
        return std::nullopt;
    const std::string what = "--bad-mark " + text;
    const std::vector<std::string> parts = split(text, ':');
    if (parts.size() != 2)
        throw UsageError(what + ": expected all or ITEM:PAGE (spare item ITEM of page PAGE)");
    return std::make_pair(parseBelow(parts[0], geometry.spareItems, "spare item", what),
                          parseBelow(parts[1], geometry.pagesPerBlock, "page", what));
}

// "1:bitflip:5:3:100:7" splits into six parts: socket index 0, the kind, and four arguments
// checked in turn against blocks, pages per block, page items and data width. The original text is
// kept with the fault.
Fault parseFault(const std::string& text, const Geometry& geometry)
{
    const std::string what = "--fault " + text;
    const std::vector<std::string> parts = split(text, ':');
    if (parts.size() < 2)
        throw UsageError(what + ": expected SOCKET:KIND[:ARGS]");
    Fault f;
    f.text = text;
    f.socket = parseSocketNumber(parts[0], what);
    const FaultSyntax* syntax = nullptr;
    for (const FaultSyntax& k : kFaults)
        if (parts[1] == k.name)
            syntax = &k;
    if (syntax == nullptr) {
        std::string kinds;
        for (const FaultSyntax& k : kFaults)
            kinds += std::string(kinds.empty() ? "" : ", ") + k.name;
        throw UsageError(what + ": unknown fault kind \"" + parts[1] + "\" (kinds: " + kinds + ")");
    }
    f.kind = syntax->kind;
    // The size test above guarantees two parts, so the subtraction cannot wrap. A trailing colon
    // counts as an extra, empty argument: "1:absent:" is refused.
    if (parts.size() - 2 != syntax->count)
        throw UsageError(what + ": " + syntax->name + " takes " +
                         (syntax->count ? std::string(syntax->args) : std::string("no arguments")));
    // Indexed by argument position, so both arrays must keep the order used in kFaults.
    const u32 limits[] = {geometry.blocks, geometry.pagesPerBlock, geometry.pageItems(), geometry.dataWidth};
    const char* names[] = {"block", "page", "word", "bit"};
    for (size_t i = 0; i < syntax->count; ++i) {
        const std::string& a = parts[i + 2];
        if (f.kind == FaultKind::Wear && i == 1)
            f.args.push_back(parseNumber(a, what));  // any number of erases
        else
            f.args.push_back(parseBelow(a, limits[i], names[i], what));
    }
    return f;
}

// Puts the text together from the load module's own configuration and signature data, so it
// describes the module linked into this program.
std::string versionText()
{
    const u8* config = lm_configuration.data();
    // The length is a big-endian word inside the data. It is capped at what remains after offset
    // 0x44, where the text starts, so a larger length cannot lead past the section.
    const u32 textLen = std::min<u32>(beWord(config + 0x08), kLmConfigurationSize - 0x44);
    const std::string text(config + 0x44, config + 0x44 + textLen);
    const std::string key = "OSE_LM_IDENTITY=";
    std::string identity = "?";
    const auto at = text.find(key);
    // The identity runs to the end of its line. When no line break follows, the count comes out
    // larger than what is left, and substr stops at the end of the text.
    if (at != std::string::npos)
        identity = text.substr(at + key.size(), text.find('\n', at) - at - key.size());
    // The signature is read as two fields, the first 40 bytes and the rest, each ending at its
    // first NUL or at its full size.
    const u8* sig = algo_signature.data();
    std::string out = std::string("nandprog ") + NANDPROG_VERSION + "\n";
    out += "load module " + identity + ", " + fieldText(sig, 40) + "\n";
    out += std::string("device ") + deviceName() + "\n";
    out += fieldText(sig + 40, kAlgoSignatureSectionSize - 40) + "\n";
    return out;
}

std::vector<std::pair<u32, std::string>> schemeList()
{
    // Has to come before the table and its count are read. It runs on each call, schemeName's
    // included, so registering must tolerate repetition.
    BBSchemesRegister();
    std::vector<std::pair<u32, std::string>> list;
    for (int i = 0; i < BadBlockMgr::iNumBBQEntries; ++i) {
        const BadBlockMgr::BBSchemeQuery q = BadBlockMgr::BBQ_Ptrs[i];
        void* id = nullptr;
        const char* name = nullptr;
        // Empty entries and schemes that do not answer with both a number and a name are left out,
        // so the list can be shorter than the registry and its positions are not registry indexes.
        if (q == nullptr || !q(BadBlockMgr::BB_SUPPORT_QUERY_UNIQUE_ID, &id) || !BadBlockMgr::BBSchemeGetName(q, &name))
            continue;
        // The query puts the number itself into the pointer-sized slot. It is converted back
        // through uintptr_t, not dereferenced.
        list.emplace_back(static_cast<u32>(reinterpret_cast<uintptr_t>(id)), name);
    }
    return list;
}

// Builds the whole list for each lookup; if two schemes share a number, the first in registry
// order gives the name.
std::optional<std::string> schemeName(u32 number)
{
    for (const auto& s : schemeList())
        if (s.first == number)
            return s.second;
    return std::nullopt;
}

// Works in two stages: CLI11 sorts the arguments into strings and flags, then the code after the
// parse checks and converts them in an order that matters. Help, version and the scheme table
// return early with output filled; a job gets run set at the very end. Bad input throws
// UsageError, so a half-filled result does not reach the caller.
ParseOutcome parseCommandLine(int argc, const char* const* argv)
{
    ParseOutcome out;
    // A reference into the result: the options bound to o below, such as --json or --dump, are
    // written by app.parse directly.
    Options& o = out.options;

    CLI::App app{"Runs a programming job of the NAND algorithm on a simulated programmer with four sockets.",
                 "nandprog"};
    std::string geometries;
    // Pads names to ten columns, with at least one space after a longer one: "x16" gets seven.
    for (const sim::DevicePreset& p : sim::devicePresets())
        geometries += "  " + p.name + std::string(p.name.size() < 10 ? 10 - p.name.size() : 1, ' ') + p.description + "\n";
    app.footer(
        "Operations run in the order given between power-up and power-down: id erase blank program verify read\n"
        "(default: erase blank program verify).\n"
        "Geometries (--geometry), the device in every socket and the records the module is given:\n" +
        geometries +
        "Exit status: 0 every operation succeeded on every socket in the run; 1 an operation failed or a\n"
        "socket was dropped; 2 the job could not run or was stopped by an error, or an output could not be\n"
        "written.\n");

    std::vector<std::string> operations;
    // Numbers and lists are collected as text, so that parseNumber and the socket parsers set the
    // syntax and the messages, not CLI11. The defaults given here pass through the same checks as
    // user input.
    std::string image, settingsFile, sockets = "1,2,3,4", controller = "accelerated", scheme;
    std::vector<std::string> sets, setTexts, params, values, bads, faults;
    std::string imageBlocks, seed, master, geometryName = "x16", badMark;
    bool listSchemes = false, version = false;

    // For options that may be repeated. A vector option would otherwise go on taking the words
    // after it, so in "--bad 1:5 erase" the operation would be swallowed as a second value. Each
    // occurrence takes one value, and TakeAll gathers them.
    const auto multi = [](CLI::Option* opt) {
        return opt->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    };
    app.add_option("operation", operations, "id, erase, blank, program, verify, read")->type_name("OPERATION");
    CLI::Option* imageOpt =
        app.add_option("--image", image, "image in the host's raw form (pages of main then spare bytes)")->type_name("FILE");
    CLI::Option* blocksOpt =
        app.add_option("--image-blocks", imageBlocks, "blocks of the generated image (default 64)")->type_name("N");
    CLI::Option* seedOpt = app.add_option("--seed", seed, "seed of the generated image's pattern (default 1)")->type_name("N");
    std::string imageLayout = "raw";
    CLI::Option* layoutOpt =
        app.add_option("--image-layout", imageLayout,
                       "raw (default: main then spare bytes of every page) or main (main areas only, spare areas "
                       "erased); the read-out takes the same form")
            ->type_name("FORM");
    CLI::Option* saveOpt =
        app.add_option("--save-image", o.saveImage, "the generated image, in the raw form")->type_name("FILE");
    // These three concern a generated image, which does not exist when a file supplies it.
    imageOpt->excludes(blocksOpt)->excludes(seedOpt)->excludes(saveOpt);
    app.add_option("--scheme", scheme, "bad-block scheme number (\"Bad block handling type\")")->type_name("N");
    multi(app.add_option("--set", sets, "numeric special feature KEY=VALUE (decimal or 0x hex)"))->type_name("KEY=VALUE");
    multi(app.add_option("--set-text", setTexts, "text special feature KEY=TEXT"))->type_name("KEY=TEXT");
    CLI::Option* settingsOpt =
        app.add_option("--settings", settingsFile, "file of KEY=VALUE lines (numeric special features, # comments)")
            ->type_name("FILE");
    multi(app.add_option("--param", params, "job parameter N=TEXT (18 defaults to the image size in bytes)"))
        ->type_name("N=TEXT");
    multi(app.add_option("--value", values,
                         "numeric job value N=V, decimal or 0x hex, may be negative (8 defaults to 1; 0 on x16 stores "
                         "generated 16-bit words byte-exchanged)"))
        ->type_name("N=V");
    app.add_option("--geometry", geometryName, "device preset in every socket: " + geometryList() + " (default x16)")
        ->type_name("NAME");
    app.add_option("--sockets", sockets, "sockets in the run, 1-4 (default 1,2,3,4)")->type_name("LIST");
    multi(app.add_option("--bad", bads, "factory bad blocks of socket S"))->type_name("S:B[,B...]");
    CLI::Option* badMarkOpt =
        app.add_option("--bad-mark", badMark,
                       "factory marks of --bad and where --load looks for them: all (default: every spare item of "
                       "pages 0 and 1 reads 0x00) or ITEM:PAGE (0x00 in spare item ITEM of page PAGE only)")
            ->type_name("FORM");
    multi(app.add_option("--fault", faults,
                          "injected fault on socket S: program-fail:BLOCK:PAGE, erase-fail:BLOCK, "
                          "bitflip:BLOCK:PAGE:WORD:BIT, stuck-busy, wrong-id, absent, wear:BLOCK:N"))
        ->type_name("S:KIND[:ARGS]");
    app.add_option("--controller", controller, "accelerated (default), accelerated-rev3 or standard")->type_name("KIND");
    CLI::Option* loadOpt =
        app.add_option("--load", o.loadDir, "device contents before the job: DIR/socketN.bin")->type_name("DIR");
    CLI::Option* dumpOpt =
        app.add_option("--dump", o.dumpDir, "device contents after the job: DIR/socketN.bin")->type_name("DIR");
    std::string dumpBlocks, dumpSockets;
    CLI::Option* dumpBlocksOpt =
        app.add_option("--dump-blocks", dumpBlocks, "with --dump: device blocks FIRST to LAST only (inclusive)")
            ->type_name("FIRST-LAST");
    CLI::Option* dumpSocketsOpt =
        app.add_option("--dump-sockets", dumpSockets, "with --dump: these sockets of the run only, 1-4")->type_name("LIST");
    app.add_option("--read-out", o.readOut, "file for the data of read, whole blocks (default read.bin)")
        ->type_name("FILE");
    CLI::Option* masterOpt =
        app.add_option("--master", master, "socket read takes its data from (default: the first in the run)")->type_name("S");
    CLI::Option* jsonOpt = app.add_option("--json", o.jsonPath, "summary as JSON")->type_name("FILE");
    CLI::Option* logOpt = app.add_option("--log", o.logPath, "event log")->type_name("FILE");
    app.add_flag("-q,--quiet", o.quiet, "nothing on standard output");
    app.add_flag("-v,--verbose", o.verbose, "the module's debug printer on standard error");
    bool registryOrder = false;
    app.add_flag("--list-schemes", listSchemes,
                 "list the schemes of the registry (number, name, family, built, geometries) by number and exit");
    app.add_flag("--registry-order", registryOrder, "with --list-schemes: in the registry's order");
    app.add_flag("--list-settings", o.listSettings,
                 "run the job and show on standard output only the settings the algorithm read");
    app.add_flag("--version", version, "the runner's version and the load module's identity, then exit");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // CallForHelp derives from ParseError, so its handler must stand first; otherwise asking
        // for help would be reported as a usage error.
        out.output = app.help();
        return out;
    } catch (const CLI::ParseError& e) {
        throw UsageError(oneLine(e.what()));
    }

    // Answered before the checks below, so --version works even beside an unknown geometry or
    // operation name. Only what CLI11 itself rejects comes earlier.
    if (version) {
        out.output = versionText();
        return out;
    }
    if (registryOrder && !listSchemes)
        throw UsageError("--registry-order: only with --list-schemes");
    if (listSchemes) {
        out.output = schemeTable(registryOrder);
        return out;
    }

    // Named operations replace the default list as a whole. Their order is kept and a name may
    // occur more than once.
    if (!operations.empty()) {
        o.operations.clear();
        for (const std::string& name : operations) {
            const auto op = operationFromName(name);
            if (!op)
                throw UsageError("unknown operation \"" + name + "\" (operations: id erase blank program verify read)");
            o.operations.push_back(*op);
        }
    }

    o.geometry = geometryName;
    const Geometry geometry = geometryNamed(geometryName);

    o.imagePath = image;
    const std::pair<CLI::Option*, const char*> named[] = {{imageOpt, "--image"}, {settingsOpt, "--settings"},
                                                          {loadOpt, "--load"},   {dumpOpt, "--dump"},
                                                          {jsonOpt, "--json"},   {logOpt, "--log"},
                                                          {saveOpt, "--save-image"}};
    // The option tests true only when it was given. An explicit empty name is refused here because
    // an empty string elsewhere means the option is absent, and the request would be dropped
    // silently.
    for (const auto& n : named)
        if (*n.first && n.first->as<std::string>().empty())
            throw UsageError(std::string(n.second) + ": empty file name");
    if (*blocksOpt) {
        o.imageBlocks = parseNumber(imageBlocks, "--image-blocks");
        if (o.imageBlocks < 1 || o.imageBlocks > geometry.blocks)
            throw UsageError("--image-blocks " + imageBlocks + ": an image has 1 to " + std::to_string(geometry.blocks) +
                             " blocks (the device's)");
    }
    if (*seedOpt)
        o.seed = parseNumber(seed, "--seed");
    if (*layoutOpt) {
        if (imageLayout != "raw" && imageLayout != "main")
            throw UsageError("--image-layout " + printable(imageLayout) + ": expected raw or main");
        o.mainLayout = imageLayout == "main";
    }

    // The order of the three sources is their precedence where the last entry counts: file, then
    // --set, then --scheme.
    o.settingsPath = settingsFile;
    if (!settingsFile.empty())
        for (auto& kv : readSettingsFile(settingsFile))
            o.features.push_back(kv);
    for (const std::string& s : sets) {
        auto kv = splitKeyValue(s, "--set " + s);
        // The value is trimmed because parseNumber refuses blanks. Text features below keep
        // theirs, since blanks may be part of the text.
        o.features.emplace_back(kv.first, parseNumber(trim(kv.second), "--set " + s));
    }
    for (const std::string& s : setTexts)
        o.textFeatures.push_back(splitKeyValue(s, "--set-text " + s));
    if (!scheme.empty())
        o.features.emplace_back(kSchemeKey, parseNumber(scheme, "--scheme"));
    for (const std::string& p : params) {
        const auto eq = p.find('=');
        if (eq == std::string::npos)
            throw UsageError("--param " + p + ": expected N=TEXT");
        const u32 n = parseNumber(p.substr(0, eq), "--param " + p);
        // Numbers are kept as int keys, so larger ones would not survive the cast. When a number
        // is given twice, the later text replaces the earlier.
        if (n > 0x7FFFFFFF)
            throw UsageError("--param " + p + ": parameter number too large");
        o.params[static_cast<int>(n)] = p.substr(eq + 1);
    }
    for (const std::string& v : values) {
        const std::string what = "--value " + v;
        const auto eq = v.find('=');
        if (eq == std::string::npos)
            throw UsageError(what + ": expected N=V");
        const u32 n = parseNumber(v.substr(0, eq), what);
        if (n > 0x7FFFFFFF)
            throw UsageError(what + ": parameter number too large");
        const std::string text = trim(v.substr(eq + 1));
        // The sign is taken off first, because parseNumber accepts digits only. "-0x10" becomes
        // magnitude 16 and is stored as -16.
        const bool negative = !text.empty() && text[0] == '-';
        const u32 magnitude = parseNumber(negative ? text.substr(1) : text, what);
        // The negative range reaches one further than the positive: 2147483648 is allowed only
        // with a minus sign.
        if (magnitude > (negative ? 0x80000000u : 0x7FFFFFFFu))
            throw UsageError(what + ": value out of range (-2147483648 to 2147483647)");
        // Negated in 64 bits, because 2147483648 has no positive int form.
        o.values[static_cast<int>(n)] =
            static_cast<int>(negative ? -static_cast<i64>(magnitude) : static_cast<i64>(magnitude));
    }

    o.runSockets = parseSockets(sockets);
    // Bad blocks and faults of a socket outside the run would change nothing: most likely a mistake.
    const auto inRun = [&](int socket, const std::string& what) {
        if (!(o.runSockets & (1u << socket)))
            throw UsageError(what + ": socket " + std::to_string(socket + 1) + " is not in the run (--sockets " +
                             sockets + ")");
    };
    for (const std::string& b : bads) {
        auto sb = parseBadBlocks(b, geometry);
        inRun(sb.first, "--bad " + b);
        auto& list = o.badBlocks[static_cast<size_t>(sb.first)];
        // Several --bad options for one socket add up, without duplicates and in ascending order:
        // 1:9,3 and 1:3,5 give 3, 5, 9.
        for (u32 blk : sb.second)
            if (std::find(list.begin(), list.end(), blk) == list.end())
                list.push_back(blk);
        std::sort(list.begin(), list.end());
    }
    if (*badMarkOpt) {
        // "all" leaves narrowMark empty, the same as not giving the option, but the test below
        // still applies to it.
        o.narrowMark = parseBadMark(badMark, geometry);
        if (bads.empty() && o.loadDir.empty())
            throw UsageError("--bad-mark " + badMark + ": no --bad blocks to mark and no --load to read marks from");
    }
    for (const std::string& f : faults) {
        o.faults.push_back(parseFault(f, geometry));
        inRun(o.faults.back().socket, "--fault " + f);
    }

    bool known = false;
    for (const ControllerKind& k : kControllers)
        if (controller == k.name) {
            o.controller = k.kind;
            known = true;
        }
    if (!known)
        throw UsageError("--controller " + controller + ": unknown kind (accelerated, accelerated-rev3, standard)");

    // Without the option, o.master keeps its default and Options::masterSocket picks the first
    // socket of the run.
    if (*masterOpt) {
        const int m = parseSocketNumber(master, "--master " + master);
        if (!(o.runSockets & (1u << m)))
            throw UsageError("--master " + master + ": socket is not in the run (--sockets " + sockets + ")");
        o.master = m;
    }
    // Bound straight to o and given a default name, so an empty value can only come from the user.
    // It is checked whether or not read is among the operations.
    if (o.readOut.empty())
        throw UsageError("--read-out: empty file name");

    // A part of the dump: its blocks and sockets.
    if (*dumpBlocksOpt) {
        const std::string what = "--dump-blocks " + dumpBlocks;
        if (o.dumpDir.empty())
            throw UsageError(what + ": needs --dump");
        // Exactly two parts are needed, and a missing end such as "10-" fails as an empty number.
        // "5-5" is valid and means one block.
        const std::vector<std::string> parts = split(dumpBlocks, '-');
        if (parts.size() != 2)
            throw UsageError(what + ": expected FIRST-LAST (device blocks, inclusive)");
        const u32 first = parseBelow(parts[0], geometry.blocks, "block", what);
        const u32 last = parseBelow(parts[1], geometry.blocks, "block", what);
        if (first > last)
            throw UsageError(what + ": FIRST " + parts[0] + " is after LAST " + parts[1]);
        o.dumpBlocks = std::make_pair(first, last);
    }
    if (*dumpSocketsOpt) {
        const std::string what = "--dump-sockets " + dumpSockets;
        if (o.dumpDir.empty())
            throw UsageError(what + ": needs --dump");
        // The list replaces the mask's default, so it is cleared before the bits are added. Each
        // socket must also be in the run.
        o.dumpSockets = 0;
        for (const std::string& part : split(dumpSockets, ',')) {
            const int s = parseSocketNumber(part, what);
            if (o.dumpSockets & (1u << s))
                throw UsageError(what + ": socket " + part + " is given twice");
            inRun(s, what);
            o.dumpSockets = static_cast<u8>(o.dumpSockets | (1u << s));
        }
    }

    // Set last, so it marks a set of options that passed all the checks above.
    out.run = true;
    return out;
}

}  // namespace nandprog
