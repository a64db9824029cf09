#include "update/UpdateSiteRules.h"

#include "foundation/VeltUtilsStringOperations.h"

namespace {

constexpr const char* kHttps = "https://";

}  // namespace

const char* const kUpdateSiteSaveQuestion =
    "New version site does not begin with https:// !\t\r\n\r\n"
    "( new versions are downloaded only over verified HTTPS, so the program will not update itself from this site "
    ")\t\r\n\r\nSave anyway ?\t";

bool IsSecureUpdateSite(const std::string& site) {
    const std::string scheme(kHttps);
    return site.size() > scheme.size() && LowerCaseAscii(site.substr(0, scheme.size())) == scheme;
}

bool UpdateSiteDeservesWarning(const std::string& site) { return !site.empty() && !IsSecureUpdateSite(site); }

std::string UpdateSiteImportWarning(const std::string& site) {
    return "warning: the new version site " + EscapeControlCharacters(site) +
           " does not begin with https://; new versions are downloaded only over verified HTTPS, so the program "
           "will not update itself from it";
}
