/*
 * Holds the CRS tables, indexed by row 1 to kCRSTypeCount with row 0 left empty: display names,
 * short codes and a mutable encoding column. ReadEncodingDictionary refills that column from a
 * server answer. The reader parses the XML and checks the envelope against the configured HTTP
 * login and password. It then collects the code-to-encoding pairs that name a known code and a
 * known encoding, and rewrites every row's encoding. Lookups by name or code return the first
 * matching row, or 0 when there is none.
 */
#include "config/OCRSTypes.h"

#include <map>

#include "config/ConfigurationXml.h"
#include "config/OConfigurationData.h"
#include "config/OFilekeyAnswer.h"
#include "config/OMarkedLog.h"

const TCRSTypeColumn asCRSTypeNames = {
    "",         "Amadeus",   "AmadeusRail", "Atlantis", "Aurora",   "Aurora_KD",    "BTN",      "Buma",
    "Elvia",    "ZelkoFerry", "Galileo",    "GalileoRail", "IrisPlus", "Kuschick",  "Onesto",   "Ratiosoft",
    "Sabre",    "Toma",      "TomaIrisPlus", "Traffics", "Worldspan", "XBeds"};

// "toma" twice: both Toma rows always share one encoding.
const TCRSTypeColumn asCRSTypeCodes = {
    "",       "ama",  "sir",      "atlantis", "aurora",   "kd",        "btn",   "buma",
    "elvia",  "zkf",  "gali",     "galirail", "irisplus", "kuschick",  "onesto", "ratiosoft",
    "sabre",  "toma", "toma",     "traffics", "wsp",      "xbeds"};

// Default-constructed, so the column is empty until a dictionary is read; only ApplyToTable writes
// it here.
TCRSTypeColumn asCRSTypeEncodings;

const std::array<std::string, kKnownEncodingCount> asKnownEncodings = {
    "iso-8859-1",  "iso-8859-2",  "iso-8859-3",  "iso-8859-4",  "iso-8859-5",  "iso-8859-6",
    "iso-8859-7",  "iso-8859-8",  "iso-8859-9",  "iso-8859-10", "iso-8859-11", "iso-8859-12",
    "iso-8859-13", "iso-8859-14", "iso-8859-15", "iso-8859-16", "utf8"};

namespace {

// The search starts at row 1, so 0 is free to mean no match; a code listed twice resolves to the
// lower row.
int FirstRowWith(const TCRSTypeColumn& column, const std::string& value) {
    for (int row = 1; row <= kCRSTypeCount; ++row) {
        if (column[row] == value) return row;
    }
    return 0;
}

// The comparison is exact and case-sensitive: "UTF-8" does not match "utf8".
bool IsKnownEncoding(const std::string& encoding) {
    for (const auto& known : asKnownEncodings) {
        if (known == encoding) return true;
    }
    return false;
}

class TDictionaryReader {
public:
    TDictionaryReader(const TConfigurationData& configuration, TLogData* logData)
        : _oConfigurationData(configuration), _oLog(&configuration, logData, "CONFIGURATOR") {}

    bool Read(std::string& response) {
        pugi::xml_document document;
        const bool loaded = LoadConfigurationXml(document, response);
        // The caller's buffer is consumed whether or not the XML loads.
        response.clear();
        if (!loaded) return Refuse("cannot read response encoding data");
        const pugi::xml_node root = document.document_element();
        const auto& base = _oConfigurationData._rData.rHttpTransfer.rBase;
        const TAnswerEnvelopeFault fault =
            CheckAnswerEnvelope(root, "ZelkoResponseEncoding", base.sLogin, base.sPassword, false);
        // On any envelope fault the encoding column is left as it was.
        if (fault != TAnswerEnvelopeFault::None) return Refuse(FaultText(fault));
        ApplyToTable(CollectDefinitions(root));
        return true;
    }

private:
    // Accepted pairs by code; the first definition of a code wins.
    static std::map<std::string, std::string> CollectDefinitions(const pugi::xml_node& root) {
        std::map<std::string, std::string> encodingOfCode;
        for (const pugi::xml_node& entry : root.children("EncodingDefinition")) {
            const pugi::xml_node code = entry.child("KmrCode");
            const pugi::xml_node encoding = entry.child("KmrEncoding");
            // Entries that lack either child are skipped.
            if (!code || !encoding) continue;
            const std::string codeText = code.text().get();
            const std::string encodingText = encoding.text().get();
            // Pairs with an unknown code or encoding are dropped silently, and emplace keeps the
            // first pair for a code.
            if (FirstRowWith(asCRSTypeCodes, codeText) == 0 || !IsKnownEncoding(encodingText)) continue;
            encodingOfCode.emplace(codeText, encodingText);
        }
        return encodingOfCode;
    }

    static void ApplyToTable(const std::map<std::string, std::string>& encodingOfCode) {
        for (int row = 1; row <= kCRSTypeCount; ++row) {
            // Rows that share a code get the same encoding, and rows the answer does not mention
            // are blanked; an answer with no valid definitions clears the whole column.
            const auto found = encodingOfCode.find(asCRSTypeCodes[row]);
            asCRSTypeEncodings[row] = found == encodingOfCode.end() ? std::string() : found->second;
        }
    }

    static std::string FaultText(TAnswerEnvelopeFault fault) {
        switch (fault) {
            case TAnswerEnvelopeFault::RootName: return "bad response encoding data-invalid root node";
            case TAnswerEnvelopeFault::NoUserName: return "bad response encoding data-invalid user data";
            case TAnswerEnvelopeFault::NoPassword: return "bad response encoding data-invalid password data";
            case TAnswerEnvelopeFault::PasswordNotDecoded: return "bad response encoding data-cannot decode data";
            // Covers every other fault value, including any added later to the enumeration.
            default: return "bad response encoding data-invalid user/password data";
        }
    }

    bool Refuse(const std::string& reason) const {
        // Refusals go only to the log, through Debug under the CONFIGURATOR tag; the caller sees
        // just false.
        _oLog.Debug(reason);
        return false;
    }

    const TConfigurationData& _oConfigurationData;
    TMarkedLog _oLog;
};

}  // namespace

int CRSTypeRowOfName(const std::string& name) { return FirstRowWith(asCRSTypeNames, name); }

int CRSTypeRowOfCode(const std::string& code) { return FirstRowWith(asCRSTypeCodes, code); }

bool ReadEncodingDictionary(std::string& response, const TConfigurationData& configuration, TLogData* logData) {
    // Each call builds a fresh reader, so no state is carried from one answer to the next.
    return TDictionaryReader(configuration, logData).Read(response);
}
