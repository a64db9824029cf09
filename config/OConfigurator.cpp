/*
 * Keeps the configuration data and its sealed file together and moves the configuration between
 * them as an XML document. Construction throws before creating anything when the machine key or
 * program name is unusable. Reading runs in the order file, document into data, directory check.
 * Writing and the screen's save callback run data, document, file. The screen gets
 * StoreConfiguration, which returns failures as a logged message instead of throwing.
 */
#include "config/OConfigurator.h"

#include "config/OConfigurationDocument.h"
#include "config/OMarkedLog.h"
#include "foundation/VeltEnvironment.h"
#include "foundation/VeltUtilsMiscellaneous.h"

namespace {

// Required length of sProgramLicenceb in bytes; any other length, empty included, makes the
// constructor throw.
constexpr std::size_t kMachineKeyLength = 32;

std::string ConfigurationFileName(const TEnvironment& environment) {
    // Plain concatenation with no separator added, so the directory part has to end in one already
    // for the file to sit inside it.
    return environment.Paths().sCommonApplicationData + environment.ProgramData().sProgramBaseName + ".cfg";
}

}  // namespace

TConfigurator::TConfigurator(const TEnvironment& environment, TLogData* logData, TConfigurationScreenPort* screen)
    : _oLogData(logData), FConfigurationScreen(screen) {
    // Without the machine key the file can be neither sealed nor opened, and without the
    // program name it has no name.
    if (environment.ProgramData().sProgramLicenceb.size() != kMachineKeyLength) {
        throw EConfigurator("TConfigurator error: cannot create object, machine key not defined");
    }
    if (environment.ProgramData().sProgramBaseName.empty()) {
        throw EConfigurator("TConfigurator error: cannot create object, program name not defined");
    }
    FConfigurationData = std::make_unique<TConfigurationData>(environment);
    FConfigurationFile = std::make_unique<TConfigurationFile>(
        ConfigurationFileName(environment), environment.ProgramData().sProgramBaseName,
        environment.ProgramData().sProgramLicenceb);
}

void TConfigurator::ReadConfiguration() {
    try {
        FConfigurationFile->Read();
    } catch (const EConfigurationFile&) {
        // Only file faults are translated here; faults from reading the document or checking
        // directories pass through unchanged.
        throw EConfigurator("TConfigurator error: cannot read configuration");
    }
    // The document holds passwords in clear text: keep it no longer than needed.
    std::string document;
    // Swapping moves the clear-text document into this local and leaves the file's stream empty;
    // the local is destroyed when the function returns or throws.
    document.swap(FConfigurationFile->XMLStream());
    ReadConfigurationDocument(document, *FConfigurationData);
    CheckDirectories();
}

void TConfigurator::WriteConfiguration() {
    FConfigurationFile->XMLStream() = ComposeConfigurationDocument(*FConfigurationData);
    FConfigurationFile->Write(true);
}

int TConfigurator::ShowConfigurationScreen() {
    if (FConfigurationScreen == nullptr) return TConfigurationScreenPort::kCancelled;
    return FConfigurationScreen->Show(*FConfigurationData,
                                      [this](const TConfigurationData& data) { return StoreConfiguration(data); });
}

// Catches only EVeltError. The log line is stamped from the held configuration rather than from
// data, and the same text goes back to the screen.
std::string TConfigurator::StoreConfiguration(const TConfigurationData& data) {
    try {
        FConfigurationFile->XMLStream() = ComposeConfigurationDocument(data);
        FConfigurationFile->Write(true);
        return "";
    } catch (const EVeltError& e) {
        // The document holds passwords in clear text.
        FConfigurationFile->XMLStream().clear();
        WriteMarkedLine(_oLogData, *FConfigurationData, "", std::string("error-configuration not saved ( ") +
                                                                e.what() + " )");
        return e.what();
    }
}

void TConfigurator::CheckDirectories() const {
    const auto& rules = FConfigurationData->_rData.rWatchingRules;
    const auto crsTypeOf = [&rules](std::size_t rule) {
        return rule < rules.slCRSTypes.size() ? rules.slCRSTypes[rule] : std::string();
    };
    // Every data directory is checked before any backup directory, and the first unwritable one
    // throws. crsTypeOf gives an empty type when slCRSTypes is shorter: with three data
    // directories and two types, rule 2 reports "for CRS type:  no read/write ...".
    for (std::size_t rule = 0; rule < rules.slDataDirs.size(); ++rule) {
        if (!IsDirectoryWritable(rules.slDataDirs[rule])) {
            throw EConfiguratorDirAccess("for CRS type: " + crsTypeOf(rule) +
                                         " no read/write permission in data directory: " + rules.slDataDirs[rule]);
        }
    }
    for (std::size_t rule = 0; rule < rules.slBakDirs.size(); ++rule) {
        if (!IsDirectoryWritable(rules.slBakDirs[rule])) {
            throw EConfiguratorDirAccess("for CRS type: " + crsTypeOf(rule) +
                                         " no read/write permission in backup directory: " + rules.slBakDirs[rule]);
        }
    }
}
