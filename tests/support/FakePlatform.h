/*
 * Stands in for TPlatform in tests: each override shown returns the public field of the matching
 * name. A test fixes the machine's answers by assigning fields before the code under test asks,
 * and may change them between calls, as with the performance counter. Methods that take a path
 * ignore it, so every folder or program gets the same answer; ProxiesForUrl is the exception and
 * passes its URL on to fProxiesForUrl when that is set.
 */
#pragma once
// A platform whose every answer the test sets. Defaults describe an ordinary machine
// whose folders all lie in the test's sandbox (set them there before use).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/platform/Platform.h"

class TFakePlatform : public TPlatform {
public:
    std::string sProgramFile = "/opt/zelko/zelkotransfer";
    std::vector<std::string> aArguments;
    // Unset by default, so each base folder answers std::nullopt until the test points it into the
    // sandbox.
    std::optional<std::string> sCommonAppDataBase, sUserAppDataBase, sUserLocalAppDataBase, sCommonFilesBase;
    int iOsMajorVersion = 10;
    int iCleanBootMetric = 0;
    // The same serial for any volume path; set it to std::nullopt to give no serial at all.
    std::optional<std::uint32_t> iVolumeSerial = 0x1234ABCDu;
    std::string sLogonUserName = "jdoe";
    std::string sComputerName = "workstation1";
    int iMemoryLoad = 42;
    bool lUserInAdminGroup = false;
    bool lRunningElevated = false;
    bool lDirectoryWritable = true;  // the answer of DirectoryWritable for every folder
    bool lRunningAsRoot = false;
    TProxyVariables rProxy;
    // The system's proxy answers for a URL; none unless a test sets it (then rProxy counts).
    std::function<std::vector<std::string>(const std::string& url)> fProxiesForUrl;
    TTimeZoneInfo rTimeZone{true, -60, false};
    bool lLocale24HourClock = true;
    std::int64_t iPerformanceCounter = 0;  // tests advance it by hand
    std::string sLocalIPv4 = "192.168.10.20";

    std::string ProgramFile() const override { return sProgramFile; }
    std::vector<std::string> CommandLineArguments() const override { return aArguments; }
    std::optional<std::string> CommonAppDataBase() const override { return sCommonAppDataBase; }
    std::optional<std::string> UserAppDataBase() const override { return sUserAppDataBase; }
    std::optional<std::string> UserLocalAppDataBase() const override { return sUserLocalAppDataBase; }
    std::optional<std::string> CommonFilesBase() const override { return sCommonFilesBase; }
    int OsMajorVersion() const override { return iOsMajorVersion; }
    int CleanBootMetric() const override { return iCleanBootMetric; }
    std::optional<std::uint32_t> VolumeSerial(const std::string&) const override { return iVolumeSerial; }
    std::string LogonUserName() const override { return sLogonUserName; }
    std::string ComputerName() const override { return sComputerName; }
    int MemoryLoad() const override { return iMemoryLoad; }
    bool UserInAdminGroup() const override { return lUserInAdminGroup; }
    // The same answer whatever program path is passed, so elevation cannot differ between
    // programs.
    bool RunningElevated(const std::string&) const override { return lRunningElevated; }
    bool DirectoryWritable(const std::string&) const override { return lDirectoryWritable; }
    bool RunningAsRoot() const override { return lRunningAsRoot; }
    // An unset function yields an empty list rather than a call.
    std::vector<std::string> ProxiesForUrl(const std::string& url) const override {
        return fProxiesForUrl ? fProxiesForUrl(url) : std::vector<std::string>{};
    }
    TProxyVariables ProxyVariables() const override { return rProxy; }
    TTimeZoneInfo TimeZone() const override { return rTimeZone; }
    bool Locale24HourClock() const override { return lLocale24HourClock; }
    std::int64_t PerformanceCounter() const override { return iPerformanceCounter; }
    std::string LocalIPv4Address() const override { return sLocalIPv4; }
};
