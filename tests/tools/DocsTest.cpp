// The user documentation against the program: the README's scheme index against the scheme
// registry, every command of the docs' console blocks run in an empty directory with its shown
// output compared (blocks marked "parse-only" go through the option parser instead), and the
// links between the pages.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/ToolsFixture.h"
#include "tools/nandprog/Options.h"
#include "tools/nandprog/SchemeCatalog.h"

namespace {

namespace fs = std::filesystem;
using namespace toolstest;

const fs::path kRoot = NANDALG_SOURCE_DIR;

std::string pageText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> textLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// README.md and every page under docs/.
std::vector<fs::path> docFiles()
{
    std::vector<fs::path> out{kRoot / "README.md"};
    for (const auto& e : fs::recursive_directory_iterator(kRoot / "docs"))
        if (e.path().extension() == ".md")
            out.push_back(e.path());
    std::sort(out.begin() + 1, out.end());
    return out;
}

struct Command {
    std::string text;      // as bash takes it: the "$ " and "> " prompts removed
    std::string expected;  // the lines shown after it
};

struct Block {
    std::string info;  // the fence's info string
    std::vector<Command> commands;
};

std::vector<Block> fencedBlocks(const std::string& text)
{
    std::vector<Block> out;
    Block* cur = nullptr;
    bool continued = false;
    for (const std::string& l : textLines(text)) {
        if (l.rfind("```", 0) == 0) {
            if (cur == nullptr) {
                out.push_back(Block{l.substr(3), {}});
                cur = &out.back();
            } else {
                cur = nullptr;
            }
            continued = false;
            continue;
        }
        if (cur == nullptr)
            continue;
        const bool prompt = l.rfind("$ ", 0) == 0;
        if (prompt) {
            cur->commands.push_back(Command{l.substr(2), ""});
        } else if (!cur->commands.empty() && (continued || l.rfind("> ", 0) == 0) &&
                   cur->commands.back().expected.empty()) {
            cur->commands.back().text += "\n" + (continued ? l : l.substr(2));
        } else if (!cur->commands.empty()) {
            cur->commands.back().expected += l + "\n";
        }
        continued = (prompt || continued) && !l.empty() && l.back() == '\\';
    }
    return out;
}

// Output as the docs show it: the source line of an algorithm's error is "line N", and blank
// lines between commands are layout.
std::string normalized(std::string s)
{
    s = std::regex_replace(s, std::regex(R"(\.cpp line [0-9]+\))"), ".cpp line N)");
    while (!s.empty() && s.back() == '\n' && s.size() >= 2 && s[s.size() - 2] == '\n')
        s.pop_back();
    return s;
}

// Splits a shell command line into words: quotes, backslash escapes and line continuations.
std::vector<std::string> shellWords(const std::string& cmd)
{
    std::vector<std::string> out;
    std::string w;
    bool have = false;
    for (size_t i = 0; i < cmd.size(); ++i) {
        const char c = cmd[i];
        if (c == '\\' && i + 1 < cmd.size()) {
            if (cmd[i + 1] != '\n') {
                w += cmd[i + 1];
                have = true;
            }
            ++i;
        } else if (c == '"' || c == '\'') {
            const size_t end = cmd.find(c, i + 1);
            w += cmd.substr(i + 1, end - i - 1);
            have = true;
            i = end;
        } else if (c == ' ' || c == '\n' || c == '\t') {
            if (have)
                out.push_back(w);
            w.clear();
            have = false;
        } else {
            w += c;
            have = true;
        }
    }
    if (have)
        out.push_back(w);
    return out;
}

// Every console block's commands of one page, run by bash in order in one empty directory.
void runPage(const fs::path& page)
{
    std::vector<Command> cmds;
    for (const Block& b : fencedBlocks(pageText(page)))
        if (b.info == "console")
            for (const Command& c : b.commands)
                cmds.push_back(c);
    if (cmds.empty())
        return;
    TempDir dir;
    fs::create_directory(dir.path("bin"));
    fs::create_symlink(NANDPROG_PATH, dir.path("bin/nandprog"));
    fs::create_directory(dir.path("work"));
    std::string script = "cd " + dir.path("work") + "\nexport PATH=" + dir.path("bin") + ":$PATH\nexec 2>&1\n";
    for (size_t k = 0; k < cmds.size(); ++k)
        // The marker keeps $? for an "echo $?" behind it.
        script += "nandalg_rc=$?; echo '@@command " + std::to_string(k) + "'; (exit $nandalg_rc)\n" + cmds[k].text + "\n";
    script += "echo '@@command end'\n";
    std::ofstream(dir.path("script.sh")) << script;
    const std::string outPath = dir.path("out.txt");
    const int rc = std::system(("bash " + dir.path("script.sh") + " > " + outPath + " 2>&1").c_str());
    ASSERT_EQ(rc, 0) << page;
    const std::string out = pageText(outPath);
    for (size_t k = 0; k < cmds.size(); ++k) {
        const std::string mark = "@@command " + std::to_string(k) + "\n";
        const std::string next = k + 1 < cmds.size() ? "@@command " + std::to_string(k + 1) + "\n" : "@@command end\n";
        const size_t at = out.find(mark);
        const size_t to = out.find(next);
        ASSERT_TRUE(at != std::string::npos && to != std::string::npos) << page << ": " << cmds[k].text;
        const std::string got = out.substr(at + mark.size(), to - at - mark.size());
        EXPECT_EQ(normalized(got), normalized(cmds[k].expected))
            << page.lexically_relative(kRoot) << ": $ " << cmds[k].text;
    }
}

TEST(Docs, EveryCommandOfThePagesRunsAsShown)
{
    for (const fs::path& page : docFiles()) {
        SCOPED_TRACE(page.string());
        runPage(page);
    }
}

TEST(Docs, CommandsNotRunAreAcceptedByTheOptionParser)
{
    int parsed = 0;
    for (const fs::path& page : docFiles())
        for (const Block& b : fencedBlocks(pageText(page))) {
            if (b.info != "console parse-only")
                continue;
            for (const Command& c : b.commands) {
                std::vector<std::string> words = shellWords(c.text);
                ASSERT_FALSE(words.empty());
                ASSERT_EQ(words[0], "nandprog") << page << ": " << c.text;
                std::vector<const char*> argv;
                for (const std::string& w : words)
                    argv.push_back(w.c_str());
                try {
                    const nandprog::ParseOutcome o = nandprog::parseCommandLine(static_cast<int>(argv.size()), argv.data());
                    EXPECT_TRUE(o.run) << c.text;
                } catch (const std::exception& e) {
                    ADD_FAILURE() << page << ": " << c.text << ": " << e.what();
                }
                ++parsed;
            }
        }
    EXPECT_GT(parsed, 0);
}

// Every command shown with a prompt is in a console block (run or parsed), and no page quotes a
// source line or elides part of a command.
TEST(Docs, PromptsOnlyInCheckedBlocksAndNoSourceLines)
{
    for (const fs::path& page : docFiles()) {
        const std::string text = pageText(page);
        for (const Block& b : fencedBlocks(text)) {
            if (b.info == "console" || b.info == "console parse-only")
                for (const Command& c : b.commands)
                    EXPECT_EQ(c.text.find("..."), std::string::npos) << page << ": " << c.text;
            else
                EXPECT_TRUE(b.commands.empty()) << page << ": a ```" << b.info << " block shows $ " << b.commands[0].text;
        }
        EXPECT_FALSE(std::regex_search(text, std::regex(R"(\.(cpp|h) line [0-9])"))) << page;
    }
}

// A heading's anchor as the page links it.
std::string anchorOf(const std::string& heading)
{
    std::string a;
    for (char c : heading) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            a += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (c == ' ' || c == '-')
            a += '-';
    }
    return a;
}

// The headings' anchors of a page.
std::set<std::string> anchorsOf(const std::string& page)
{
    std::set<std::string> out;
    bool fence = false;
    for (const std::string& l : textLines(page)) {
        if (l.rfind("```", 0) == 0)
            fence = !fence;
        else if (!fence && l.rfind("#", 0) == 0 && l.find("# ") != std::string::npos)
            out.insert(anchorOf(l.substr(l.find("# ") + 2)));
    }
    return out;
}

// Every link of the pages to a page of the docs or the README, or to a heading, reaches it.
TEST(Docs, LinksReachTheirPagesAndHeadings)
{
    static const std::regex link(R"(\]\(([^)#\s]*)(#([^)\s]+))?\))");
    int checked = 0;
    for (const fs::path& page : docFiles()) {
        const std::string text = pageText(page);
        for (std::sregex_iterator m(text.begin(), text.end(), link), end; m != end; ++m) {
            const std::string target = (*m)[1];
            if (target.find("://") != std::string::npos)
                continue;
            const fs::path to = target.empty() ? page : (page.parent_path() / target).lexically_normal();
            const std::string rel = to.lexically_relative(kRoot).string();
            // Pages of other folders (the scheme authors' guide) are not the users' docs.
            if (rel != "README.md" && rel.rfind("docs/", 0) != 0 && rel != "sim/README.md")
                continue;
            ASSERT_TRUE(fs::exists(to)) << page << ": " << (*m)[0];
            if ((*m)[3].matched && to.extension() == ".md") {
                EXPECT_EQ(anchorsOf(pageText(to)).count((*m)[3]), 1u) << page << ": " << (*m)[0];
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 50);
}

std::vector<std::string> cells(const std::string& row)
{
    std::vector<std::string> out;
    std::string s = row.substr(1);
    for (size_t at; (at = s.find('|')) != std::string::npos; s = s.substr(at + 1)) {
        std::string c = s.substr(0, at);
        c.erase(0, c.find_first_not_of(' '));
        c.erase(c.find_last_not_of(' ') + 1);
        out.push_back(c);
    }
    return out;
}

// The page's text from a heading to the next heading of the same or a higher level.
std::string section(const std::string& page, const std::string& anchor)
{
    std::string out;
    bool in = false;
    for (const std::string& l : textLines(page)) {
        if (l.rfind("## ", 0) == 0 || l.rfind("# ", 0) == 0) {
            if (in)
                break;
            in = anchorOf(l.substr(l.find(' ') + 1)) == anchor;
        }
        if (in)
            out += l + "\n";
    }
    return out;
}

TEST(Docs, TheSchemeIndexIsTheRegistry)
{
    const std::string readme = pageText(kRoot / "README.md");
    const std::string index = section(readme, "schemes");
    ASSERT_FALSE(index.empty());
    std::vector<std::pair<u32, std::string>> rows;
    std::set<u32> unbuilt;
    bool notBuilt = false;
    for (const std::string& l : textLines(index)) {
        if (l.rfind("Not built yet", 0) == 0)
            notBuilt = true;
        if (notBuilt) {
            static const std::regex hexNumber(R"(0x([0-9A-F]{2}))");
            for (std::sregex_iterator m(l.begin(), l.end(), hexNumber), end; m != end; ++m)
                EXPECT_TRUE(unbuilt.insert(std::stoul((*m)[1], nullptr, 16)).second) << (*m)[0];
            continue;
        }
        if (l.rfind("| ", 0) != 0 || !std::isdigit(static_cast<unsigned char>(l[2])))
            continue;
        const std::vector<std::string> c = cells(l);
        ASSERT_EQ(c.size(), 7u) << l;
        const u32 dec = static_cast<u32>(std::stoul(c[0]));
        EXPECT_EQ(std::stoul(c[1], nullptr, 16), dec) << l;
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", dec);
        EXPECT_EQ(c[1], hex) << l;
        rows.emplace_back(dec, c[2]);
        // The doc link: a page that exists, a heading on it, and the scheme's number there.
        const std::smatch link = [&] {
            std::smatch m;
            std::regex_search(c[6], m, std::regex(R"(\]\(([^)#]+)#([^)]+)\))"));
            return m;
        }();
        ASSERT_EQ(link.size(), 3u) << l;
        const fs::path page = kRoot / link[1].str();
        ASSERT_TRUE(fs::exists(page)) << l;
        const std::string text = section(pageText(page), link[2].str());
        ASSERT_FALSE(text.empty()) << l << ": no heading " << link[2];
        EXPECT_TRUE(text.find(hex) != std::string::npos || text.find(std::to_string(dec) + " (" + hex) != std::string::npos)
            << l << ": the section does not name " << hex;
    }
    const std::vector<std::pair<u32, std::string>> registry = nandprog::schemeList();
    EXPECT_EQ(rows.size(), registry.size()) << "rows of the README's scheme index against registered schemes";
    for (size_t i = 0; i < std::min(rows.size(), registry.size()); ++i)
        EXPECT_EQ(rows[i], registry[i]) << "scheme index row " << i + 1 << " against the registry's entry " << i;
    for (const auto& s : registry)
        EXPECT_EQ(unbuilt.count(s.first), 0u) << "scheme " << s.first << " is built but listed as not built yet";
    // The list names the rows not built, and is gone once all are.
    EXPECT_EQ(unbuilt.size(), nandprog::schemeCatalog().size() - registry.size());
}

}  // namespace
