// The one table of schemes: every registry row once, its built column the live registry's, and
// the geometry hint and the absence messages read from it.
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/nandprog/Options.h"
#include "tools/nandprog/SchemeCatalog.h"

namespace {

using namespace nandprog;

TEST(NandprogSchemeCatalog, EveryRegistryRowOnceAndEveryBuiltSchemeUnderItsName)
{
    // The rows are expected in registry order, and the later checks in this test depend on that
    // order.
    const std::vector<SchemeRow>& rows = schemeCatalog();
    ASSERT_EQ(rows.size(), 89u);
    std::set<u32> numbers;
    for (size_t i = 0; i < rows.size(); ++i) {
        // The order field is the one-based position in the table: the row at index 0 has order 1,
        // and the row at index 88 has order 89.
        EXPECT_EQ(rows[i].order, static_cast<int>(i) + 1);
        // insert reports false in second when the number is already in the set, so a duplicate
        // fails at its second row.
        EXPECT_TRUE(numbers.insert(rows[i].number).second) << rows[i].number;
        for (const std::string& g : schemeGeometries(rows[i])) {
            const std::vector<std::string> all = geometryNames();
            EXPECT_NE(std::find(all.begin(), all.end(), g), all.end()) << rows[i].name << ": " << g;
        }
    }
    // The registry's own answers, row by row: built exactly when registered, in the table's order.
    const auto registered = schemeList();
    // next points at the first registered scheme not yet matched and moves on only when a row has
    // its number, so the registry must be a subsequence of the table.
    size_t next = 0;
    for (const SchemeRow& r : rows) {
        // The bound is tested first because unbuilt rows can follow the last registered scheme,
        // where indexing would run past the end.
        const bool built = next < registered.size() && registered[next].first == r.number;
        EXPECT_EQ(schemeBuilt(r.number), built) << r.name;
        if (built) {
            EXPECT_EQ(registered[next++].second, r.name);
        }
    }
    // A registered number that no later row matches leaves next stuck on it, so the final count
    // falls short.
    EXPECT_EQ(next, registered.size()) << "a registered scheme is missing from the table or out of its order";

    // Rows the registry and the families fix.
    EXPECT_STREQ(catalogRow(0x1)->name, "Skip Bad Blocks");
    EXPECT_EQ(catalogRow(0x1)->family, SchemeFamily::Elementary);
    EXPECT_EQ(catalogRow(0xB8)->family, SchemeFamily::Table);
    EXPECT_EQ(catalogRow(0x21)->family, SchemeFamily::Replacement);
    EXPECT_EQ(catalogRow(0x4C)->family, SchemeFamily::Format);
    EXPECT_EQ(catalogRow(0x74)->family, SchemeFamily::Skip);
    EXPECT_STREQ(familyDocs(SchemeFamily::Elementary), "docs/schemes/skip.md");
    EXPECT_STREQ(familyDocs(SchemeFamily::Replacement), "docs/schemes/replace.md");
    // Number 2 belongs to no row, and the lookup answers null for it.
    EXPECT_EQ(catalogRow(2), nullptr);
}

TEST(NandprogSchemeCatalog, TheListIsSortedByNumberOrInRegistryOrder)
{
    for (const bool registryOrder : {false, true}) {
        std::istringstream in(schemeTable(registryOrder));
        std::string header;
        std::getline(in, header);
        // rfind with position 0 can match only at the start of the line, so 0 means the header
        // begins with "number".
        EXPECT_EQ(header.rfind("number", 0), 0u) << header;
        std::vector<u32> numbers;
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            u32 n = 0;
            std::string hex;
            // The first two columns are the number in decimal and in hex, as in "184 0xB8" for
            // scheme 0xB8.
            fields >> n >> hex;
            numbers.push_back(n);
            const SchemeRow* row = catalogRow(n);
            // An ASSERT, because row is dereferenced below.
            ASSERT_NE(row, nullptr) << line;
            char expectedHex[16];
            std::snprintf(expectedHex, sizeof expectedHex, "0x%02X", n);
            EXPECT_EQ(hex, expectedHex);
            // The spaces around the name are part of the search, so a name running into its
            // neighbouring column fails.
            EXPECT_NE(line.find(std::string("  ") + row->name + " "), std::string::npos) << line;
            EXPECT_NE(line.find(std::string(" ") + familyName(row->family) + " "), std::string::npos) << line;
            EXPECT_NE(line.find(schemeBuilt(n) ? " yes " : " no "), std::string::npos) << line;
        }
        // The header was already taken by the first getline, so this counts scheme rows alone.
        ASSERT_EQ(numbers.size(), 89u);
        std::vector<u32> expected;
        for (const SchemeRow& r : schemeCatalog())
            expected.push_back(r.number);
        // The catalog is already in registry order, so only the default listing needs sorting.
        if (!registryOrder)
            std::sort(expected.begin(), expected.end());
        EXPECT_EQ(numbers, expected);
    }
}

TEST(NandprogSchemeCatalog, HintsAndAbsenceNameWhatTheTableSays)
{
    EXPECT_EQ(geometryHint(*catalogRow(0xB8)), "this scheme runs on --geometry x8-2k");
    EXPECT_EQ(geometryHint(*catalogRow(0x96)), "this scheme runs on --geometry x8-2k, x8-512 or x8-4k");
    EXPECT_TRUE(runsOn(*catalogRow(0x1), "x8-512"));
    EXPECT_FALSE(runsOn(*catalogRow(0x58), "x16"));
    // An empty message means the scheme is available.
    EXPECT_EQ(schemeAbsence(1), "");
    EXPECT_EQ(schemeAbsence(2), "scheme 2 (0x02) is not in the registry: no scheme has that number (see --list-schemes)");
    // Once every row is built, no registry number is absent.
    if (schemeBuilt(0xD6)) {
        for (const SchemeRow& r : schemeCatalog())
            EXPECT_EQ(schemeAbsence(r.number), "") << r.name;
        // With 0xD6 built there is no absent row left to quote, so the message check below would
        // fail.
        return;
    }
    EXPECT_EQ(schemeAbsence(0xD6), "scheme 214 (0xD6, \"MTK_MTD_MP\") is in the registry but not built "
                                   "into this module (see --list-schemes)");
}

}  // namespace
