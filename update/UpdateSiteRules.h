#pragma once
// Where a new version may come from. What is downloaded from the update site is run
// afterwards, so only an HTTPS site counts, whose server the system's trusted authorities
// vouch for (the download client checks that); anything else is never asked at all.
// The checker logs why it does not look, and the configuration screen and the import
// warn the administrator who stores such a site.
#include <string>

// The site's address begins with "https://" (in any case) and names something after it.
bool IsSecureUpdateSite(const std::string& site);

// An administrator should be warned about the site: it is set, but not HTTPS. An empty
// site is no warning: it switches updates off.
bool UpdateSiteDeservesWarning(const std::string& site);

// The warning, in the words of the configuration window's Save (a question whose Yes
// saves anyway) and of the import on standard error.
extern const char* const kUpdateSiteSaveQuestion;
std::string UpdateSiteImportWarning(const std::string& site);
