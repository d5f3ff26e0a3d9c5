// The table-driven CRC against the standard catalogue's check values, a bit-serial reference and
// zlib, and the members' known answers.
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#ifdef NANDALG_TEST_ZLIB
#include <zlib.h>
#endif

#include "bbm/codes/Crc.h"
#include "include/ByteOrder.h"
#include "support/Bytes.h"
#include "support/RefCodes.h"

namespace {

using Bytes = std::vector<u8>;

codes::Crc engine(const refcodes::CrcModel& m)
{
    return codes::Crc({m.width, m.poly, m.init, m.refin, m.refout, m.xorout});
}

const refcodes::CrcModel& model(const char* prefix)
{
    for (const refcodes::CrcModel& m : refcodes::CrcCatalogue())
        if (std::strncmp(m.name, prefix, std::strlen(prefix)) == 0)
            return m;
    ADD_FAILURE() << "no model " << prefix;
    return refcodes::CrcCatalogue().front();
}

TEST(Crc, CatalogueCheckValues)
{
    const u8 check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    for (const refcodes::CrcModel& m : refcodes::CrcCatalogue()) {
        EXPECT_EQ(engine(m).Compute(check, sizeof check), m.check) << m.name;
        EXPECT_EQ(refcodes::BitwiseCrc(m, check, sizeof check), m.check) << m.name << " (reference)";
    }
}

TEST(Crc, EqualsTheBitSerialReferenceAndZlibOnRandomData)
{
    std::vector<refcodes::CrcModel> models = refcodes::CrcCatalogue();
    models.push_back({"reflected 0x00011021 from 0x80000000", 32, 0x00011021, 0x80000000, true, true, 0, 0});
    models.push_back({"input reflected only", 16, 0x8005, 0x1234, true, false, 0x00FF, 0});
    models.push_back({"output reflected only", 32, 0x04C11DB7, 0, false, true, 0, 0});
    std::mt19937 rng(11);
    for (size_t n : {0u, 1u, 7u, 512u, 2040u}) {
        Bytes d(n);
        for (u8& b : d)
            b = u8(rng());
        for (const refcodes::CrcModel& m : models) {
            const codes::Crc crc = engine(m);
            EXPECT_EQ(crc.Compute(d.data(), n), refcodes::BitwiseCrc(m, d.data(), n)) << m.name << ", " << n << " bytes";
            // Byte-wise updates in pieces give the same result.
            u32 reg = crc.Begin();
            reg = crc.Update(reg, d.data(), n / 3);
            reg = crc.Update(reg, d.data() + n / 3, n - n / 3);
            EXPECT_EQ(crc.Final(reg), crc.Compute(d.data(), n)) << m.name;
        }
#ifdef NANDALG_TEST_ZLIB
        EXPECT_EQ(engine(model("CRC-32 (ISO")).Compute(d.data(), n), u32(crc32(0L, d.data(), uInt(n)))) << n << " bytes";
#endif
    }
}

TEST(Crc, MembersReproduceTheirKnownAnswers)
{
    // The table page CRC: no zero bytes appended, so it is the CRC-32/BZIP2 of all but the last four
    // bytes, XORed with those four read big-endian. Page 15 without bad blocks, 2048 main bytes.
    Bytes page(2048, 0xFF);
    const Bytes head = testkit::HexBytes("CE FA AD BA 00 00 00 00 AF DE FE CA");
    std::copy(head.begin(), head.end(), page.begin());
    const u32 palm = engine(model("CRC-32/BZIP2")).Compute(page.data(), 2044) ^ LoadBE32(&page[2044]);
    EXPECT_EQ(palm, 0xC56225A0u);  // stored A0 25 62 C5

    // The reflected CRC of 0x00011021 whose register starts at 1, no final XOR: bytes 8..2047 of the
    // page without bad blocks (00 00, then 0xFF).
    Bytes hcc(2040, 0xFF);
    hcc[0] = hcc[1] = 0x00;
    const codes::Crc hccCrc({32, 0x00011021, 0x80000000, true, true, 0});
    EXPECT_EQ(hccCrc.Begin(), 1u);
    EXPECT_EQ(hccCrc.Compute(hcc.data(), hcc.size()), 0x81688C7Cu);  // stored 7C 8C 68 81

    // CRC-16/MCRF4XX of a protected sector, low byte.
    const codes::Crc mcrf = engine(model("CRC-16/MCRF4XX"));
    EXPECT_EQ(mcrf.Compute(Bytes(512, 0x00).data(), 512) & 0xFF, 0x68u);
    EXPECT_EQ(mcrf.Compute(Bytes(512, 0xFF).data(), 512) & 0xFF, 0x96u);

    // CRC-32 (zlib) of a 152-byte header with its CRC field 0: 1024 blocks, 64 pages of 2048 bytes,
    // 26 reserved blocks, no bad blocks, the two header blocks 1023 and 1022 listed with kind 1.
    Bytes header(152, 0xFF);
    const Bytes fields = testkit::HexBytes(
        "64 42 42 4D 35 2E 30 30 00 00 00 00 0C 00 00 00 40 00 0B 00 1A 00 00 00 E6 03 00 00 1A 00 00 00"
        "01 00 00 00 FF 03 00 00 00 00 00 00 00 00 00 00 FF 03 00 10 FE 03 00 10");
    std::copy(fields.begin(), fields.end(), header.begin());
    EXPECT_EQ(engine(model("CRC-32 (ISO")).Compute(header.data(), header.size()), 0xEEC66401u);  // 01 64 C6 EE
}

}  // namespace
