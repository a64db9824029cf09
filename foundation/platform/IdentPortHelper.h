#pragma once
// Port 113 for a program that holds no privilege: its helper program, which holds
// cap_net_bind_service and nothing else, listens there and hands the listening socket over
// (identbind/). The program starts it and takes the socket; nothing else passes between them.
#include <string>

#include "foundation/platform/ListenerHandover.h"
#include "foundation/platform/Socket.h"

namespace platform {

inline constexpr const char* kIdentPortHelperName = "zelkotransfer-identbind";

// The helper of the program file: beside it (a build tree), else in
// ../libexec/zelkotransfer/ from its folder (an installed program); empty when neither
// exists.
std::string IdentPortHelperFile(const std::string& programFile);

// Has the helper listen on port 113 of the address and takes the socket into `listener`.
// The helper runs without our environment and descriptors, and without a shell. 0, or the
// errno value of what failed: the helper's own (EACCES when it lacks its capability,
// EADDRINUSE, EADDRNOTAVAIL...), or of starting it (ENOENT...).
int ListenThroughHelper(const std::string& helperFile, const TSocketAddress& address, TSocket& listener);

}  // namespace platform
