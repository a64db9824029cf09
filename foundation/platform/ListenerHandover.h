#pragma once
// How the port-113 helper hands its listening socket to the program that started it: one
// message on a Unix stream socket, a status (0, or the errno value of what failed) and,
// with status 0, the socket itself. The helper and the program share this module, so the
// two sides cannot drift apart.

namespace platform {

// The one port the helper listens on.
inline constexpr int kIdentPort = 113;

// Sends the status and, when it is 0, the descriptor. 0, or the errno value of the send.
int SendListener(int channel, int status, int listener);

// Waits up to timeoutMs for the message. Returns the sender's status, or the errno value
// of what went wrong here: ETIMEDOUT when nothing came, EPROTO when the other side ended
// without a well-formed message. With 0, `listener` holds the descriptor received
// (close-on-exec, owned by the caller).
int ReceiveListener(int channel, int timeoutMs, int& listener);

}  // namespace platform
