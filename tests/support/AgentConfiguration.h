#pragma once
// The configuration the tests of a whole agent start from: one Amadeus rule over the
// sandbox's data/ama and bak/ama, every server answering nowhere, and the protocol given.
#include <functional>
#include <string>

#include "config/OConfigurationData.h"
#include "config/OConfigurator.h"
#include "foundation/VeltEnvironment.h"
#include "tests/support/Ports.h"
#include "tests/support/Sandbox.h"

// Writes the configuration file as the program would, after edit has changed the data.
inline void StoreAgentConfiguration(const TEnvironment& environment, const TSandbox& sandbox, TProtocolType protocol,
                                    const std::function<void(TConfigurationDataRecord&)>& edit = {}) {
    TConfigurator configurator(environment, nullptr, nullptr);
    TConfigurationDataRecord& data = configurator.ConfigurationData()._rData;
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(ClosedPort());
    data.ptUploadProtocol = protocol;
    data.rHttpTransfer.rBase = {nowhere, "", "agent", "secret", ""};
    data.rFtpTransfer.sLogin = "ftpuser";
    if (protocol == tptFtp) {
        data.rFtpTransfer.slHostNames = {"127.0.0.1"};
        data.rFtpTransfer.slHostPorts = {std::to_string(ClosedPort())};
    }
    data.rWatchingRules.slCRSTypes = {"Amadeus"};
    data.rWatchingRules.slDataDirs = {sandbox.Folder("data/ama")};
    data.rWatchingRules.slBakDirs = {sandbox.Folder("bak/ama")};
    data.rWatchingRules.slDataFileMask = {".*"};
    // An update site as the program takes one, answering nowhere too.
    data.rProgram.rNewVersion.sSiteCheck = "https://127.0.0.1:" + std::to_string(ClosedPort());
    if (edit) edit(data);
    configurator.WriteConfiguration();
}
