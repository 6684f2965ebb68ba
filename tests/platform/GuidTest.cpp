/*
 * Checks the conversions of a GUID to and from text and bytes, and the creation of new ones. One
 * fixed sample gives exact expected values, while freshly made GUIDs test the round trip and
 * uniqueness.
 */
#include "Guid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// All sixteen bytes differ, so a swapped or misplaced byte shows up in the comparisons.
const GUID kSample = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

TEST(GuidText, RoundTripsInEveryAcceptedSpelling) {
    // The last two text groups both come from Data4: its first two bytes, then the other six.
    EXPECT_EQ(GuidToString(kSample), "12345678-9ABC-DEF0-0123-456789ABCDEF");
    for (const char* text :
         {"12345678-9ABC-DEF0-0123-456789ABCDEF", "{12345678-9abc-def0-0123-456789abcdef}"}) {
        GUID parsed = GUID_NULL;
        ASSERT_TRUE(GuidFromString(text, &parsed)) << text;
        EXPECT_EQ(parsed, kSample) << text;
    }
    for (int i = 0; i < 20; ++i) {
        GUID made = GUID_NULL;
        ASSERT_EQ(CoCreateGuid(&made), S_OK);
        GUID back = GUID_NULL;
        ASSERT_TRUE(GuidFromString(GuidToString(made).c_str(), &back));
        EXPECT_EQ(back, made);
    }
}

TEST(GuidText, MalformedTextIsRefusedAndLeavesTheGuid) {
    const char* bad[] = {
        "",
        "12345678-9ABC-DEF0-0123-456789ABCDE",    // one digit short
        "12345678-9ABC-DEF0-0123-456789ABCDEF0",  // one digit long
        "123456789ABC-DEF0-0123-456789ABCDEF-",   // dashes moved
        "12345678-9ABC-DEF0-0123-456789ABCDEG",   // not hexadecimal
        "12345678-+ABC-DEF0-0123-456789ABCDEF",   // a sign is not a digit
        "{12345678-9ABC-DEF0-0123-456789ABCDEF",  // one brace
        "(12345678-9ABC-DEF0-0123-456789ABCDEF)", // other brackets
        nullptr,
    };
    for (const char* text : bad) {
        // Starts from a known value so that the check below can tell that a refused text left it
        // alone.
        GUID guid = kSample;
        EXPECT_FALSE(GuidFromString(text, &guid)) << (text ? text : "(null)");
        EXPECT_EQ(guid, kSample);
    }
    EXPECT_FALSE(GuidFromString("12345678-9ABC-DEF0-0123-456789ABCDEF", nullptr));
}

TEST(GuidBytes, LieLittleEndianAsInFiles) {
    unsigned char bytes[16];
    GuidToBytes(kSample, bytes);
    // The three leading fields are stored low byte first, so 0x12345678 becomes 78 56 34 12; the
    // eight bytes of Data4 keep their order.
    const unsigned char expected[16] = {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE,
                                        0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(std::string(bytes, bytes + 16), std::string(expected, expected + 16));
    EXPECT_EQ(GuidFromBytes(bytes), kSample);
}

TEST(GuidCreation, MakesDistinctVersionFourGuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        GUID made = GUID_NULL;
        ASSERT_EQ(CoCreateGuid(&made), S_OK);
        // The top four bits of Data3 hold the version: 0x4A3F shifted right by 12 gives 4.
        EXPECT_EQ(made.Data3 >> 12, 4);
        // The top two bits must be 10, which allows a first byte from 0x80 to 0xBF.
        EXPECT_EQ(made.Data4[0] & 0xC0, 0x80);
        seen.insert(GuidToString(made));
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

} // namespace
