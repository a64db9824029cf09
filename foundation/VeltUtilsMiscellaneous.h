#pragma once
#include <string>

#include "foundation/platform/Platform.h"

// A proxy of the system's settings; inactive: a direct connection.
struct TProxySettings {
    bool lActive = false;
    std::string sHttpHost, sHttpPort, sHttpsHost, sHttpsPort;
};

std::string GetLocalIPAddress(const TPlatform& platform = SystemPlatform());
// The system's proxy for the URL about to be used: the first answer of the system's
// settings that is a plain HTTP proxy or none (both pairs alike); where they give no such
// answer, the environment's variables alone.
TProxySettings ReadIEProxySettings(const std::string& url, const TPlatform& platform = SystemPlatform());
bool IsValidIPv4Address(const std::string& text);
// Whether the user may list the directory and create and delete files in it: a probe
// file of a fresh name is created and deleted. False on any failure.
bool IsDirectoryWritable(const std::string& directory);
// Volume serial of the program file's file system as 8 upper-case hex digits, or "00000000".
std::string GetProgramVolumeSerial(const TPlatform& platform = SystemPlatform());
