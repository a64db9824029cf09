/*
 * Converts a TConfigurationData record to and from its XML configuration document, using pugixml.
 * TDocumentReader checks the root, then walks the sections in a fixed order: setup password,
 * transfer protocol, collecting rules, program settings and support settings. It writes each value
 * straight into the record and throws EConfigurator, naming the node's path, at the first missing
 * or malformed node. TDocumentWriter emits the same sections in the same order, with the same hex
 * and base64 encodings, so its output reads back through the reader. The two free functions at the
 * end are the only entry points, and each builds a short-lived reader or writer around the record.
 */
#include "config/OConfigurationDocument.h"

#include <charconv>
#include <sstream>

#include "config/ConfigurationXml.h"
#include "config/OConfigurator.h"
#include "foundation/VeltDigitalStamps.h"
#include "foundation/VeltUtilsBooleanOperations.h"
#include "foundation/VeltUtilsStringOperations.h"

namespace {

// Every EConfigurator message raised through Fail starts with this text.
const std::string kErrorPrefix = "TConfigurator error: ";
// On reading, the root's program attribute must equal this text exactly; the writer stamps the
// same value, so written documents pass that check.
const char* const kProgramAttribute = "ZELKOTRANSFER";
// Used when file_maxsize lies outside 256..2048.
constexpr std::int32_t kDefaultPackageMaxSize = 512;
// Anchored at the start, with no end anchor: a first character that is not a dot, then any run of
// lowercase letters, digits, underscores, spaces, hyphens and dots. DefaultMaskOf appends an
// extension group and "$" to it.
const std::string kAnyFileMask = R"(^[^\.][a-z0-9_\x20\-\.]*)";

// Being noreturn lets value-returning helpers such as HexText and Compose end their failure branch
// with this call.
[[noreturn]] void Fail(const std::string& what) { throw EConfigurator(kErrorPrefix + what); }

// Only the exact "yes" is true.
bool IsYes(const std::string& text) { return text == "yes"; }

// The mask of rules that bring none: "*.*" and "*" take every name, "*.ext" (letters
// only) the names ending in ext; anything else falls back to every name.
std::string DefaultMaskOf(const std::string& pattern) {
    // For "*.log" the tail "log" is letters only, so the result is kAnyFileMask followed by
    // "(log)$". "*.t1" and "*" (size 1) fall through to the bare kAnyFileMask.
    if (pattern.size() > 2 && pattern.compare(0, 2, "*.") == 0 && IsAlphabeticOnly(pattern.substr(2))) {
        return kAnyFileMask + "(" + pattern.substr(2) + ")$";
    }
    return kAnyFileMask;
}

// A node of the document together with its path, so that every complaint names the node.
struct TNode {
    // An empty pugi node here stands for an absent element, and its text reads as an empty string.
    pugi::xml_node node;
    // Slash-separated element names starting at "configuration", with "[n]" for repeated children
    // and "@" for attributes, e.g. "configuration/transfer_protocol/ftp/host_data/host[2]".
    std::string path;
};

// Fills the record in place; a document that fails part-way leaves the lists cleared and every
// field read before the failing node already overwritten.
class TDocumentReader {
public:
    // Holds a reference into configuration, so the reader must not outlive it.
    explicit TDocumentReader(TConfigurationData& configuration) : _data(configuration._rData) {}

    void Read(const std::string& text) {
        // Cleared first so that reading twice replaces the list contents instead of appending to
        // them; scalar fields are simply overwritten.
        ClearLists();
        pugi::xml_document document;
        // A parse failure throws here, before any field is touched; only the lists have been
        // cleared by now.
        if (!LoadConfigurationXml(document, text)) Fail("while parsing configuration file");
        const TNode root{document.document_element(), "configuration"};
        if (std::string(root.node.name()) != "configuration") Fail("configuration file-invalid root node");
        if (std::string(root.node.attribute("program").value()) != kProgramAttribute) {
            Fail("configuration file-invalid root attribute");
        }
        // The order of these calls decides which missing section is reported when several are
        // absent.
        _data.sSetupAuthorization = RequiredText(root, "setup_password");
        ReadTransferProtocol(Required(root, "transfer_protocol"));
        ReadCollectingRules(Required(root, "collecting_rules"));
        ReadProgramSettings(Required(root, "program_settings"));
        _data.rSupport.lDebugModeInLog = RequiredYesNo(Required(root, "support_settings"), "debugmode_inlog");
    }

private:
    // Exactly the parallel lists that ReadFtp and ReadCollectingRules append to.
    void ClearLists() {
        auto& ftp = _data.rFtpTransfer;
        for (TStringList* list : {&ftp.slHostNames, &ftp.slHostPorts, &ftp.slKnownNames, &ftp.slKnownCerts,
                                  &ftp.slKnownFingers, &ftp.slKnownFingersSha1, &ftp.slKnownServerSubjects,
                                  &ftp.slKnownServerIssuers, &ftp.slKnownFingersSha256}) {
            list->clear();
        }
        auto& rules = _data.rWatchingRules;
        for (TStringList* list : {&rules.slCRSTypes, &rules.slDataDirs, &rules.slBakDirs, &rules.slDataFileMask}) {
            list->clear();
        }
    }

    void ReadTransferProtocol(const TNode& protocol) {
        // The path reads "configuration/transfer_protocol@upload_protocol", and the value must
        // pass the strict decimal check in Number.
        const std::int32_t code = Number(protocol.path + "@upload_protocol", RequiredAttribute(protocol, "upload_protocol"));
        _data.ptUploadProtocol = TConfigurationData::ProtocolCode2ProtocolType(code);
        // Only the branch for the chosen protocol is read and required; the other section may be
        // absent and is ignored if present.
        if (_data.ptUploadProtocol == tptHttp) {
            ReadHttp(Required(protocol, "http"));
        } else {
            ReadFtp(Required(protocol, "ftp"));
        }
    }

    void ReadHttp(const TNode& http) {
        auto& base = _data.rHttpTransfer.rBase;
        base.sUrl = RequiredText(http, "url");
        base.sPort = RequiredText(http, "port");
        base.sLogin = RequiredText(http, "login");
        base.sPassword = RequiredText(http, "password");
        // Optional, unlike its neighbours: an absent element reads as an empty key.
        base.sEncryptionKey = http.node.child("encryptionkey").text().get();
        auto& cert = _data.rHttpTransfer.rCert;
        cert.sKnownUrl = RequiredText(http, "known_url");
        cert.sKnownCert = RequiredHex(http, "known_cert");
        cert.sKnownFinger = RequiredHex(http, "known_finger");
        cert.sKnownFingerSha1 = RequiredHex(http, "known_fingersha1");
        cert.sKnownServerSubject = RequiredHex(http, "known_server_subject");
        cert.sKnownServerIssuer = RequiredHex(http, "known_server_issuer");
        // Written since the agent shows SHA-256 fingerprints; older documents lack it.
        cert.sKnownFingerSha256 = OptionalHex(http, "known_fingersha256");
        // Neither the checkfor element nor its attribute is required; either missing gives an
        // empty value and so false.
        _data.rHttpTransfer.rCheck.lValidCertOnWatchAndUpload =
            IsYes(http.node.child("checkfor").attribute("validcert_onuwatchandpload").value());

        auto& proxy = _data.rHttpTransfer.rProxy;
        // The proxy element is required in the HTTP section, but its settings are only required
        // when active is "yes".
        const TNode proxyNode = Required(http, "proxy");
        proxy.lProxyActive = IsYes(RequiredAttribute(proxyNode, "active"));
        if (proxy.lProxyActive) {
            ReadProxySettings(Required(proxyNode, "settings"), proxy.lProxyIEType, proxy.sProxyHost, proxy.sProxyPort,
                              proxy.sProxyLogin, proxy.sProxyPassword);
        }
    }

    void ReadProxySettings(const TNode& settings, bool& ieType, std::string& host, std::string& port,
                           std::string& login, std::string& password) {
        // An ie_type of "yes" skips host, port, login and password, so those fields keep whatever
        // the record already held.
        ieType = IsYes(RequiredAttribute(settings, "ie_type"));
        if (ieType) return;
        host = RequiredText(settings, "host");
        port = RequiredText(settings, "port");
        login = RequiredText(settings, "login");
        password = RequiredText(settings, "password");
    }

    void ReadFtp(const TNode& ftpNode) {
        auto& ftp = _data.rFtpTransfer;
        ftp.sLogin = RequiredText(ftpNode, "login");
        ftp.sIdent = RequiredText(ftpNode, "ident");
        ftp.sPassword = RequiredText(ftpNode, "password");
        // A non-numeric, signed-with-plus or out-of-range timeout throws with the path
        // ".../ftp/conn_timeout".
        ftp.iConnTimeout = RequiredNumber(ftpNode, "conn_timeout");
        // Optional; when absent, lPassive keeps its earlier value instead of being reset.
        if (const pugi::xml_node passive = ftpNode.node.child("passive")) ftp.lPassive = IsYes(passive.text().get());
        ftp.lSecure = RequiredYesNo(ftpNode, "secure");

        const TNode hostData = Required(ftpNode, "host_data");
        std::size_t index = 0;
        // The counter is 1-based so that error paths match the element's position, e.g. the second
        // host gives ".../host_data/host[2]".
        for (const pugi::xml_node& host : hostData.node.children("host")) {
            const TNode entry{host, hostData.path + "/host[" + std::to_string(++index) + "]"};
            // All values first, so that a failure never leaves the parallel lists uneven.
            std::string name = RequiredText(entry, "name");
            std::string port = RequiredText(entry, "port");
            ftp.slHostNames.push_back(std::move(name));
            ftp.slHostPorts.push_back(std::move(port));
        }
        // Known hosts matter only for secure FTP; otherwise the known_host lists stay empty from
        // ClearLists.
        if (!ftp.lSecure) return;
        index = 0;
        // Reset so known_host numbering starts at 1 again, independent of the host count.
        for (const pugi::xml_node& known : hostData.node.children("known_host")) {
            const TNode entry{known, hostData.path + "/known_host[" + std::to_string(++index) + "]"};
            std::string name = RequiredText(entry, "name");
            std::string cert = RequiredHex(entry, "cert");
            std::string finger = RequiredHex(entry, "finger");
            std::string fingerSha1 = RequiredHex(entry, "fingersha1");
            std::string subject = RequiredHex(entry, "server_subject");
            std::string issuer = RequiredHex(entry, "server_issuer");
            // Pushed alongside the required values, so a missing fingersha256 keeps the seven
            // known-host lists the same length.
            std::string fingerSha256 = OptionalHex(entry, "fingersha256");
            ftp.slKnownNames.push_back(std::move(name));
            ftp.slKnownCerts.push_back(std::move(cert));
            ftp.slKnownFingers.push_back(std::move(finger));
            ftp.slKnownFingersSha1.push_back(std::move(fingerSha1));
            ftp.slKnownServerSubjects.push_back(std::move(subject));
            ftp.slKnownServerIssuers.push_back(std::move(issuer));
            ftp.slKnownFingersSha256.push_back(std::move(fingerSha256));
        }
    }

    void ReadCollectingRules(const TNode& collecting) {
        auto& rules = _data.rWatchingRules;
        const pugi::xml_node defaultNode = collecting.node.child("file_mask");
        // No collecting-level file_mask gives an empty default mask for rules that carry none.
        const std::string defaultMask = defaultNode ? DefaultMaskOf(defaultNode.text().get()) : std::string();
        std::size_t index = 0;
        for (const pugi::xml_node& rule : collecting.node.children("rule")) {
            const TNode entry{rule, collecting.path + "/rule[" + std::to_string(++index) + "]"};
            std::string crsType = RequiredText(entry, "crs_type");
            std::string dataDir = RequiredText(entry, "data_dir");
            std::string bakDir = RequiredText(entry, "bak_dir");
            // A rule without its own file_mask takes the default mask and counts as include.
            std::string mask = defaultMask;
            bool include = true;
            if (const pugi::xml_node maskNode = rule.child("file_mask")) {
                // The rule's own mask is only base64-decoded and used as it stands, not run
                // through DefaultMaskOf; the include attribute counts only as an exact "yes".
                mask = Base64Text(entry.path + "/file_mask", maskNode.text().get());
                include = IsYes(maskNode.attribute("include").value());
            }
            rules.slCRSTypes.push_back(std::move(crsType));
            rules.slDataDirs.push_back(std::move(dataDir));
            rules.slBakDirs.push_back(std::move(bakDir));
            rules.slDataFileMask.push_back(std::move(mask));
            // The bit index equals the position of the mask just pushed, e.g. the third rule sets
            // bit 2.
            rules.biDataFileMaskIncl.SetBit(rules.slDataFileMask.size() - 1, include);
        }
        rules.iCollectorInterval = RequiredNumber(collecting, "interval");
        const std::int32_t packageMaxSize = RequiredNumber(collecting, "file_maxsize");
        // 100 and 4096 both become 512; 256, 1024 and 2048 are kept as given.
        rules.iCollectorPackageMaxSize =
            packageMaxSize < 256 || packageMaxSize > 2048 ? kDefaultPackageMaxSize : packageMaxSize;
    }

    void ReadProgramSettings(const TNode& settings) {
        auto& program = _data.rProgram;
        program.lWinstartRun = RequiredYesNo(settings, "winstart_run");
        const TNode startWatch = Required(settings, "start_watch");
        program.lStartWithWatch = IsYes(RequiredAttribute(startWatch, "state"));
        // Short-circuit: when start_watch's state is not "yes", intray is neither required nor
        // read, and the tray flag becomes false.
        program.lStartInTray = program.lStartWithWatch && RequiredYesNo(startWatch, "intray");
        program.sPermittedIP = RequiredText(settings, "permitted_ip");
        program.iLogMaxSize = RequiredNumber(settings, "log_maxsize");
        const pugi::xml_node language = settings.node.child("helplanguage_id");
        // Optional; absent means 0, while a present but malformed value still throws.
        program.iHelpLanguageId =
            language ? Number(settings.path + "/helplanguage_id", language.text().get()) : 0;
        ReadNewVersionCheck(Required(settings, "newver_check"));
    }

    void ReadNewVersionCheck(const TNode& check) {
        auto& newVersion = _data.rProgram.rNewVersion;
        newVersion.sSiteCheck = RequiredText(check, "site");
        const pugi::xml_node proxy = check.node.child("proxy");
        // Unlike the HTTP proxy, this one may be absent entirely, which counts as inactive.
        newVersion.lProxyActive = proxy && IsYes(proxy.attribute("active").value());
        if (newVersion.lProxyActive) {
            const TNode proxyNode{proxy, check.path + "/proxy"};
            ReadProxySettings(Required(proxyNode, "settings"), newVersion.lProxyIEType, newVersion.sProxyHost,
                              newVersion.sProxyPort, newVersion.sProxyLogin, newVersion.sProxyPassword);
        }
        const TNode limited = Required(check, "limited_time");
        newVersion.lLimitCheck = IsYes(RequiredAttribute(limited, "state"));
        // When limiting is off, days and hours are neither required nor kept; both are cleared to
        // empty.
        newVersion.sLimitedCheckDays = newVersion.lLimitCheck ? RequiredText(limited, "days") : std::string();
        newVersion.sLimitedCheckHours = newVersion.lLimitCheck ? RequiredText(limited, "hours") : std::string();
    }

    // Returns the child with its extended path, so nested lookups build complaints like
    // "configuration/program_settings/start_watch/intray".
    static TNode Required(const TNode& parent, const char* name) {
        const pugi::xml_node child = parent.node.child(name);
        const std::string path = parent.path + "/" + name;
        if (!child) Fail("configuration file-missing node " + path);
        return {child, path};
    }

    static std::string RequiredAttribute(const TNode& parent, const char* name) {
        const pugi::xml_attribute attribute = parent.node.attribute(name);
        if (!attribute) Fail("configuration file-missing attribute " + parent.path + "@" + name);
        return attribute.value();
    }

    // Only absence throws; an element that is present but empty yields an empty string.
    static std::string RequiredText(const TNode& parent, const char* name) {
        return Required(parent, name).node.text().get();
    }

    // Anything but the exact "yes", including "Yes", "no" or empty text, reads as false.
    static bool RequiredYesNo(const TNode& parent, const char* name) { return IsYes(RequiredText(parent, name)); }

    static std::int32_t RequiredNumber(const TNode& parent, const char* name) {
        return Number(parent.path + "/" + name, RequiredText(parent, name));
    }

    static std::string RequiredHex(const TNode& parent, const char* name) {
        return HexText(parent, name, RequiredText(parent, name));
    }

    // Absent reads as empty.
    static std::string OptionalHex(const TNode& parent, const char* name) {
        return HexText(parent, name, parent.node.child(name).text().get());
    }

    // Turns a conversion error into an EConfigurator message that names the element's path.
    static std::string HexText(const TNode& parent, const char* name, const std::string& text) {
        try {
            return HexCodesToString(text);
        } catch (const EConvertError&) {
            Fail("configuration file-invalid hex text in node " + parent.path + "/" + name);
        }
    }

    // Decimal digits with an optional minus sign, nothing else, within 32 bits.
    static std::int32_t Number(const std::string& path, const std::string& text) {
        // "42" and "-7" are accepted. "" is rejected, "12a" stops early so ptr != end, "+5" is
        // rejected by from_chars, and "3000000000" gives result_out_of_range.
        std::int32_t value = 0;
        const char* end = text.data() + text.size();
        const auto result = std::from_chars(text.data(), end, value);
        if (text.empty() || result.ec != std::errc() || result.ptr != end) {
            Fail("configuration file-invalid number in node " + path);
        }
        return value;
    }

    // Decoding failure is reported with the rule's path, e.g.
    // "configuration/collecting_rules/rule[1]/file_mask".
    static std::string Base64Text(const std::string& path, const std::string& text) {
        std::string decoded;
        if (!Base64DecodeStrict(text, decoded)) Fail("configuration file-invalid base64 text in node " + path);
        return decoded;
    }

    TConfigurationDataRecord& _data;
};

// Builds the document in schema order.
class TDocumentWriter {
public:
    // Only reads the record; Compose may be called more than once.
    explicit TDocumentWriter(const TConfigurationData& configuration) : _data(configuration._rData) {}

    std::string Compose() {
        pugi::xml_document document;
        // Appended before the root so that the declaration heads the document.
        pugi::xml_node declaration = document.append_child(pugi::node_declaration);
        declaration.append_attribute("version") = "1.0";
        declaration.append_attribute("encoding") = "UTF-8";
        pugi::xml_node root = document.append_child("configuration");
        root.append_attribute("program") = kProgramAttribute;
        Text(root, "setup_password", _data.sSetupAuthorization);
        WriteTransferProtocol(root.append_child("transfer_protocol"));
        WriteCollectingRules(root.append_child("collecting_rules"));
        WriteProgramSettings(root.append_child("program_settings"));
        // debugmode_inlog is written as the yes/no text that RequiredYesNo expects on reading.
        Text(root.append_child("support_settings"), "debugmode_inlog", BooleanToYesNo(_data.rSupport.lDebugModeInLog));
        try {
            std::ostringstream text;
            // Indented two spaces per level, in UTF-8; a failure while saving surfaces as
            // EConfigurator.
            document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
            return text.str();
        } catch (const std::exception&) {
            Fail("while parsing configuration file");
        }
    }

private:
    void WriteTransferProtocol(pugi::xml_node protocol) {
        // Written as a decimal string, which the reader parses back with Number.
        protocol.append_attribute("upload_protocol") =
            std::to_string(TConfigurationData::ProtocolType2ProtocolCode(_data.ptUploadProtocol)).c_str();
        if (_data.ptUploadProtocol == tptHttp) {
            WriteHttp(protocol.append_child("http"));
        } else {
            WriteFtp(protocol.append_child("ftp"));
        }
    }

    void WriteHttp(pugi::xml_node http) {
        const auto& base = _data.rHttpTransfer.rBase;
        Text(http, "url", base.sUrl);
        Text(http, "port", base.sPort);
        Text(http, "login", base.sLogin);
        Text(http, "password", base.sPassword);
        // Written even when empty; the reader treats it as optional either way.
        Text(http, "encryptionkey", base.sEncryptionKey);
        const auto& cert = _data.rHttpTransfer.rCert;
        Text(http, "known_url", cert.sKnownUrl);
        Text(http, "known_cert", StringToHexCodes(cert.sKnownCert));
        Text(http, "known_finger", StringToHexCodes(cert.sKnownFinger));
        Text(http, "known_fingersha1", StringToHexCodes(cert.sKnownFingerSha1));
        Text(http, "known_server_subject", StringToHexCodes(cert.sKnownServerSubject));
        Text(http, "known_server_issuer", StringToHexCodes(cert.sKnownServerIssuer));
        // Always written, even when the record holds an empty fingerprint.
        Text(http, "known_fingersha256", StringToHexCodes(cert.sKnownFingerSha256));
        http.append_child("checkfor").append_attribute("validcert_onuwatchandpload") =
            BooleanToYesNo(_data.rHttpTransfer.rCheck.lValidCertOnWatchAndUpload).c_str();
        const auto& proxy = _data.rHttpTransfer.rProxy;
        WriteProxy(http.append_child("proxy"), proxy.lProxyActive, proxy.lProxyIEType, proxy.sProxyHost,
                   proxy.sProxyPort, proxy.sProxyLogin, proxy.sProxyPassword);
    }

    void WriteProxy(pugi::xml_node proxy, bool active, bool ieType, const std::string& host, const std::string& port,
                    const std::string& login, const std::string& password) {
        // Written as the same "yes"/"no" text that ReadProxySettings checks for.
        proxy.append_attribute("active") = BooleanToYesNo(active).c_str();
        // An inactive proxy writes no settings element, matching the reader, which then does not
        // require one.
        if (!active) return;
        pugi::xml_node settings = proxy.append_child("settings");
        settings.append_attribute("ie_type") = BooleanToYesNo(ieType).c_str();
        // An IE-type proxy writes no host, port, login or password, mirroring ReadProxySettings.
        if (ieType) return;
        Text(settings, "host", host);
        Text(settings, "port", port);
        Text(settings, "login", login);
        Text(settings, "password", password);
    }

    void WriteFtp(pugi::xml_node ftpNode) {
        const auto& ftp = _data.rFtpTransfer;
        Text(ftpNode, "login", ftp.sLogin);
        Text(ftpNode, "ident", ftp.sIdent);
        Text(ftpNode, "password", ftp.sPassword);
        // Round-trips through RequiredNumber, since to_string emits plain decimal with an optional
        // minus sign.
        Text(ftpNode, "conn_timeout", std::to_string(ftp.iConnTimeout));
        // Written unconditionally, although the reader treats passive as optional.
        Text(ftpNode, "passive", BooleanToYesNo(ftp.lPassive));
        Text(ftpNode, "secure", BooleanToYesNo(ftp.lSecure));
        pugi::xml_node hostData = ftpNode.append_child("host_data");
        // The host count comes from slHostNames; Entry covers a shorter port list.
        for (std::size_t i = 0; i < ftp.slHostNames.size(); ++i) {
            pugi::xml_node host = hostData.append_child("host");
            Text(host, "name", ftp.slHostNames[i]);
            Text(host, "port", Entry(ftp.slHostPorts, i));
        }
        // Known hosts are written only for secure FTP, the same condition under which the reader
        // loads them.
        if (!ftp.lSecure) return;
        for (std::size_t i = 0; i < ftp.slKnownNames.size(); ++i) {
            pugi::xml_node known = hostData.append_child("known_host");
            Text(known, "name", ftp.slKnownNames[i]);
            Text(known, "cert", StringToHexCodes(Entry(ftp.slKnownCerts, i)));
            Text(known, "finger", StringToHexCodes(Entry(ftp.slKnownFingers, i)));
            Text(known, "fingersha1", StringToHexCodes(Entry(ftp.slKnownFingersSha1, i)));
            Text(known, "server_subject", StringToHexCodes(Entry(ftp.slKnownServerSubjects, i)));
            Text(known, "server_issuer", StringToHexCodes(Entry(ftp.slKnownServerIssuers, i)));
            Text(known, "fingersha256", StringToHexCodes(Entry(ftp.slKnownFingersSha256, i)));
        }
    }

    void WriteCollectingRules(pugi::xml_node collecting) {
        const auto& rules = _data.rWatchingRules;
        // The rule count comes from slCRSTypes; the other lists are read through Entry.
        for (std::size_t i = 0; i < rules.slCRSTypes.size(); ++i) {
            pugi::xml_node rule = collecting.append_child("rule");
            Text(rule, "crs_type", rules.slCRSTypes[i]);
            Text(rule, "data_dir", Entry(rules.slDataDirs, i));
            Text(rule, "bak_dir", Entry(rules.slBakDirs, i));
            // Every rule gets its own base64 file_mask, and no collecting-level file_mask is
            // written, so reading back never falls to a default mask.
            pugi::xml_node mask = Text(rule, "file_mask", Base64Encode(Entry(rules.slDataFileMask, i)));
            mask.append_attribute("include") = BooleanToYesNo(rules.biDataFileMaskIncl.Bit(i)).c_str();
        }
        Text(collecting, "interval", std::to_string(rules.iCollectorInterval));
        Text(collecting, "file_maxsize", std::to_string(rules.iCollectorPackageMaxSize));
    }

    void WriteProgramSettings(pugi::xml_node settings) {
        const auto& program = _data.rProgram;
        Text(settings, "winstart_run", BooleanToYesNo(program.lWinstartRun));
        pugi::xml_node startWatch = settings.append_child("start_watch");
        startWatch.append_attribute("state") = BooleanToYesNo(program.lStartWithWatch).c_str();
        // intray is written only when start_watch is on, matching the reader's short-circuit.
        if (program.lStartWithWatch) Text(startWatch, "intray", BooleanToYesNo(program.lStartInTray));
        Text(settings, "permitted_ip", program.sPermittedIP);
        Text(settings, "log_maxsize", std::to_string(program.iLogMaxSize));
        // Always written, so a written document carries an explicit value even when it is 0.
        Text(settings, "helplanguage_id", std::to_string(program.iHelpLanguageId));

        const auto& newVersion = program.rNewVersion;
        pugi::xml_node check = settings.append_child("newver_check");
        Text(check, "site", newVersion.sSiteCheck);
        WriteProxy(check.append_child("proxy"), newVersion.lProxyActive, newVersion.lProxyIEType, newVersion.sProxyHost,
                   newVersion.sProxyPort, newVersion.sProxyLogin, newVersion.sProxyPassword);
        pugi::xml_node limited = check.append_child("limited_time");
        limited.append_attribute("state") = BooleanToYesNo(newVersion.lLimitCheck).c_str();
        // With limiting off, days and hours are omitted, and the reader then stores them as empty.
        if (!newVersion.lLimitCheck) return;
        Text(limited, "days", newVersion.sLimitedCheckDays);
        Text(limited, "hours", newVersion.sLimitedCheckHours);
    }

    // Appends an element with the value as its text; empty values are written too.
    static pugi::xml_node Text(pugi::xml_node parent, const char* name, const std::string& value) {
        // The element is returned so that callers can add attributes, as WriteCollectingRules does
        // for include.
        pugi::xml_node element = parent.append_child(name);
        element.text().set(value.c_str());
        return element;
    }

    // The parallel lists should be even; a short one gives empty texts rather than a crash.
    static const std::string& Entry(const TStringList& list, std::size_t index) {
        static const std::string empty;
        return index < list.size() ? list[index] : empty;
    }

    const TConfigurationDataRecord& _data;
};

}  // namespace

// Throws EConfigurator on any malformed document, after the record's lists have already been
// cleared.
void ReadConfigurationDocument(const std::string& document, TConfigurationData& configuration) {
    TDocumentReader(configuration).Read(document);
}

// Builds the whole document text from the record; a saving failure surfaces as EConfigurator.
std::string ComposeConfigurationDocument(const TConfigurationData& configuration) {
    return TDocumentWriter(configuration).Compose();
}
