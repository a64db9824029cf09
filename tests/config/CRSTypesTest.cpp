/*
 * Tests the CRS type tables and ReadEncodingDictionary, which reads an XML encoding response from
 * the server into the process-wide asCRSTypeEncodings rows. The fixture sets a known login and
 * password and fills every row with "earlier". A test can then tell which rows a read replaced,
 * cleared or left alone, and the destructor empties the table again. Response wraps a user name, a
 * Base64 password and entries in the root element. Valid uses the fixture's own credentials, Entry
 * builds one code/encoding pair, and FilledRows gathers the non-empty rows so they can be compared
 * with one map.
 */
#include <gtest/gtest.h>

#include <map>

#include "config/OCRSTypes.h"
#include "config/OConfigurationData.h"
#include "foundation/VeltDigitalStamps.h"
#include "foundation/VeltEnvironment.h"
#include "log/VeltStraightLogData.h"
#include "tests/support/Fixtures.h"

namespace {

// The dictionary is process-wide: every test starts from the same known table and puts
// the empty one back.
class CRSDictionary : public TEnvironmentTest {
protected:
    // Rows are used 1-based, from 1 to kCRSTypeCount inclusive; index 0 is never filled here.
    CRSDictionary() : configuration(environment) {
        auto& base = configuration._rData.rHttpTransfer.rBase;
        // The valid response sends this name with ü as the single byte 0xFC, so the reader must
        // convert from the declared ISO-8859-1 before it compares; the same name with 0xDC there
        // is refused.
        base.sLogin = "Müller";
        base.sPassword = "Pässword";
        for (int row = 1; row <= kCRSTypeCount; ++row) asCRSTypeEncodings[row] = "earlier";
    }
    // Emptying every row puts back the state TableRowsAndLookups relies on, where no row has an
    // encoding yet.
    ~CRSDictionary() override { asCRSTypeEncodings.fill(""); }

    // The server writes ISO-8859-1, as the declaration says: the user name arrives in single bytes.
    static std::string Response(const std::string& user, const std::string& passwordBase64, const std::string& entries) {
        return "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><ZelkoResponseEncoding><UserName>" + user +
               "</UserName><Password>" + passwordBase64 + "</Password>" + entries + "</ZelkoResponseEncoding>";
    }
    // The password travels Base64-encoded, built from the same text as the stored one, so only an
    // exact decode matches.
    std::string Valid(const std::string& entries) const { return Response("M\xFCller", Base64Encode("Pässword"), entries); }
    static std::string Entry(const std::string& code, const std::string& encoding) {
        return "<EncodingDefinition><KmrCode>" + code + "</KmrCode><KmrEncoding>" + encoding +
               "</KmrEncoding></EncodingDefinition>";
    }
    // Rows that are not empty, by row.
    static std::map<int, std::string> FilledRows() {
        // A std::map keeps the rows in order, so one EXPECT_EQ reports both missing and unexpected
        // rows.
        std::map<int, std::string> rows;
        for (int row = 1; row <= kCRSTypeCount; ++row) {
            if (!asCRSTypeEncodings[row].empty()) rows[row] = asCRSTypeEncodings[row];
        }
        return rows;
    }

    TConfigurationData configuration;
};

}  // namespace

// Codes need not be unique (rows 17 and 18 share "toma") but names are, so CRSTypeRowOfName finds
// every row by its own name. Lookups are case-sensitive and give 0 for no match, which is never a
// valid row.
TEST(CRSTypes, TableRowsAndLookups) {
    EXPECT_EQ(asCRSTypeNames[1], "Amadeus");
    EXPECT_EQ(asCRSTypeCodes[1], "ama");
    EXPECT_EQ(asCRSTypeNames[21], "XBeds");
    EXPECT_EQ(asCRSTypeCodes[20], "wsp");
    EXPECT_EQ(asCRSTypeCodes[17], "toma");
    EXPECT_EQ(asCRSTypeCodes[18], "toma");
    EXPECT_EQ(asKnownEncodings[11], "iso-8859-12");
    EXPECT_EQ(asKnownEncodings[16], "utf8");
    for (int row = 1; row <= kCRSTypeCount; ++row) {
        EXPECT_EQ(CRSTypeRowOfName(asCRSTypeNames[row]), row);
        EXPECT_TRUE(asCRSTypeEncodings[row].empty());
    }
    // With a shared code the lower row is returned: 17, not 18.
    EXPECT_EQ(CRSTypeRowOfCode("toma"), 17);  // the first row wins
    EXPECT_EQ(CRSTypeRowOfName("amadeus"), 0);
    EXPECT_EQ(CRSTypeRowOfName(""), 0);
}

// The table is refilled with "earlier" before each case, which shows that an accepted response
// replaces the whole table. Rows without an accepted entry end up empty, even when no entry at all
// is accepted.
TEST_F(CRSDictionary, AcceptedEntriesFillTheTable) {
    struct Case {
        const char* name;
        std::string entries;
        std::map<int, std::string> rows;
    };
    // Encodings must match a known spelling exactly, so "ISO-8859-1" and "iso-8859-17" are
    // skipped. So are the code "AMA", a lower-case element name and an entry without KmrEncoding.
    // Here sabre sits in row 16 and buma in row 7, and only the first definition of a code counts.
    const Case cases[] = {
        {"known pairs", Entry("ama", "iso-8859-1") + Entry("wsp", "utf8"), {{1, "iso-8859-1"}, {20, "utf8"}}},
        {"first definition wins", Entry("sabre", "iso-8859-2") + Entry("sabre", "utf8"), {{16, "iso-8859-2"}}},
        {"toma fills both rows", Entry("toma", "iso-8859-15"), {{17, "iso-8859-15"}, {18, "iso-8859-15"}}},
        {"names and values are case-sensitive",
         Entry("ama", "ISO-8859-1") + Entry("AMA", "utf8") +
             "<encodingdefinition><KmrCode>gali</KmrCode><KmrEncoding>utf8</KmrEncoding></encodingdefinition>",
         {}},
        {"incomplete and unknown entries are skipped, others kept",
         "<EncodingDefinition><KmrCode>btn</KmrCode></EncodingDefinition>" + Entry("nosuch", "utf8") +
             Entry("buma", "iso-8859-17") + "<Other/>" + Entry("buma", "iso-8859-12"),
         {{7, "iso-8859-12"}}},
        {"no valid entry clears every row", "", {}},
    };
    for (const auto& c : cases) {
        for (int row = 1; row <= kCRSTypeCount; ++row) asCRSTypeEncodings[row] = "earlier";
        std::string response = Valid(c.entries);
        // No log is passed: an accepted response writes nothing to it, and the call returns true
        // even when no entry was accepted.
        EXPECT_TRUE(ReadEncodingDictionary(response, configuration, nullptr)) << c.name;
        EXPECT_EQ(FilledRows(), c.rows) << c.name;
        // The response string is consumed: after an accepted read it is empty.
        EXPECT_TRUE(response.empty()) << c.name;
    }
}

// Each refused response returns false and leaves row 1 at "earlier". In debug mode it also writes
// exactly one debug line with its reason: parse failure, wrong root, no UserName, no Password, bad
// Base64, or credentials that differ from the stored ones.
TEST_F(CRSDictionary, RefusedResponsesLeaveTheTableAndSayWhyInDebugMode) {
    configuration._rData.rSupport.lDebugModeInLog = true;
    TLogData logData(64, 512, 16, false);
    const std::string entries = Entry("ama", "utf8");
    struct Case {
        std::string response, debugLine;
    };
    // Credentials are compared exactly: an upper-case Ü in the name, an upper-case Ä in the
    // password or one trailing space is enough to refuse.
    const Case cases[] = {
        {"this is not xml <", "cannot read response encoding data"},
        {"<ZelkoResponse><UserName>agency7</UserName></ZelkoResponse>", "bad response encoding data-invalid root node"},
        {"<ZelkoResponseEncoding><Password>eA==</Password></ZelkoResponseEncoding>",
         "bad response encoding data-invalid user data"},
        {"<ZelkoResponseEncoding><UserName>agency7</UserName></ZelkoResponseEncoding>",
         "bad response encoding data-invalid password data"},
        {Response("M\xFCller", "not*base64", entries), "bad response encoding data-cannot decode data"},
        {Response("M\xDCller", Base64Encode("Pässword"), entries), "bad response encoding data-invalid user/password data"},
        {Response("M\xFCller", Base64Encode("PÄssword"), entries), "bad response encoding data-invalid user/password data"},
        {Response("M\xFCller", Base64Encode("Pässword "), entries), "bad response encoding data-invalid user/password data"},
    };
    for (const auto& c : cases) {
        std::string response = c.response;
        // A copy is passed because the call may change the string it gets.
        EXPECT_FALSE(ReadEncodingDictionary(response, configuration, &logData)) << c.response;
        EXPECT_EQ(asCRSTypeEncodings[1], "earlier") << c.response;
        std::string line;
        ASSERT_TRUE(logData.LineRead(line)) << c.response;
        // Only the end of the line is checked; the text before "] CONFIGURATOR" is not fixed by
        // this test.
        EXPECT_TRUE(line.ends_with("] CONFIGURATOR [debug] " + c.debugLine)) << line;
        // A second LineRead returning false shows that the refusal queued nothing more.
        EXPECT_FALSE(logData.LineRead(line)) << "one line per refusal: " << line;
    }
    // Outside debug mode a refusal is silent.
    configuration._rData.rSupport.lDebugModeInLog = false;
    std::string response = "garbage";
    EXPECT_FALSE(ReadEncodingDictionary(response, configuration, &logData));
    std::string line;
    EXPECT_FALSE(logData.LineRead(line));
}
