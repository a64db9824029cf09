#pragma once
// A small FTP client of our own: one control connection, explicit TLS (AUTH TLS, PBSZ 0,
// PROT P) when secure, passive (PASV/EPSV) or active (PORT/EPRT) data connections for
// uploads, raw commands and the last reply. A data connection is secured after the
// transfer command's preliminary reply and resumes the control connection's TLS
// session, as strict servers demand; one that neither resumed it nor shows the control
// connection's certificate belongs to another peer and carries nothing. A subclass may
// stop a login right after the control connection's handshake, before the user name
// and password go. The client never logs in on its own: after a
// dropped connection every command fails until the caller logs in again. A reply must
// come whole within the time-out, an upload within a deadline that grows with its size,
// and a stop ends every wait; a broken wait drops the connection. After an upload the
// server is asked for the file's size (where it offers SIZE): a server that kept less
// than was sent has not stored the file. One thread at a time uses an object.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transfer/OCertData.h"
#include "transfer/OTransferStop.h"

struct ssl_st;
struct ssl_ctx_st;
class TFtpSocket;
namespace platform {
class TFile;
class TSocketAddress;
}

struct TFtpClientParameters {
    std::string sTargetHost;
    std::string sTargetPort = "21";
    std::string sUserName;
    std::string sPassword;
    bool lPassiveMode = true;
    bool lSecure = false;            // explicit TLS on the control and data connections
    std::int32_t iTimeout = 300000;  // milliseconds, for every connect, read and write
};

class TFtpClient {
public:
    // An upload may take the time-out plus the time its bytes need at this rate.
    static constexpr std::int64_t kSlowestBytesPerSecond = 8 * 1024;

    TFtpClient();
    virtual ~TFtpClient();
    TFtpClient(const TFtpClient&) = delete;
    TFtpClient& operator=(const TFtpClient&) = delete;

    TFtpClientParameters& Parameters() { return _rParameters; }
    const TFtpClientParameters& Parameters() const { return _rParameters; }
    // The stop that ends every wait of this client; by default none comes.
    void SetStop(const TTransferStop& stop);
    const TTransferStop& Stop() const { return *_pStop; }

    // Closes any connection, connects afresh and logs in; True when logged in (and, when
    // secure, the data connections are protected).
    bool Login();
    // The last login ended after the TLS handshake because OnControlTlsEstablished refused the peer.
    bool PeerRefused() const { return _lPeerRefused; }
    // QUIT, then the connection is closed whatever the answer; True on a 2xx answer.
    bool Logout();
    bool IsLoggedIn() const { return _lLoggedIn; }

    // Sends the command line and reads the reply; returns its code, 0 when none came.
    // A line with CR, LF or NUL is refused unsent: it would smuggle in a second command.
    std::int32_t FtpCommand(const std::string& command);
    // Uploads the local file as remoteName (binary). With lRestore a partial remote file
    // of that name is completed from its size on (SIZE, REST) instead of sent again. True
    // only when the server confirms it and, asked with SIZE, holds the whole file.
    bool StoreFile(const std::string& sLocalFile, const std::string& sRemoteName, bool lRestore);
    // The last upload ended because its data connection's peer was not the control
    // connection's; what that peer presented (empty without a certificate).
    bool DataPeerRefused() const { return _lDataPeerRefused; }
    const TCertData& RefusedDataPeer() const { return _rRefusedDataPeer; }
    bool CreateDir(const std::string& sDirectory);        // MKD, 257
    bool DeleteDir(const std::string& sDirectory);        // RMD, 250
    bool ChangeWorkingDir(const std::string& sDirectory); // CWD, 250
    bool ChangeToRootDir();                               // CWD /, 250

    // The last reply: its code (0 when none came: a connection failure, a refused
    // command), its last line, and every line as received. After a local failure the
    // result string and the single line of FullResult say what went wrong.
    std::int32_t ResultCode() const { return _iResultCode; }
    const std::string& ResultString() const { return _sResultString; }
    const std::vector<std::string>& FullResult() const { return _slFullResult; }

protected:
    // Called when the control connection's TLS handshake has completed; False ends the
    // login there, before anything else is sent.
    virtual bool OnControlTlsEstablished(const ssl_st* /*tls*/) { return true; }
    // Called before the control connection is made, and once it is made with its two
    // ends: what answers the server's ident query learns which connection is ours.
    virtual void OnControlConnecting() {}
    virtual void OnControlConnected(const platform::TSocketAddress& /*local*/,
                                    const platform::TSocketAddress& /*peer*/) {}

private:
    bool ConnectControl();
    // The whole reply, all its lines, within the time-out.
    bool ReadReply();
    bool ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline);
    bool SendCommandLine(const std::string& command);
    bool AbortTransfer(TFtpSocket& data);
    void LocalFailure(const std::string& text);
    void DropControl(const std::string& text);
    bool OpenDataConnection(TFtpSocket& data, TFtpSocket& listener);
    bool OpenPassive(TFtpSocket& data);
    bool OpenActive(TFtpSocket& listener);
    bool SendFileBody(TFtpSocket& data, platform::TFile& file, std::int64_t offset, std::int64_t size);
    std::int64_t RemoteSize(const std::string& sRemoteName);
    // True unless the server names another size than sent (a server without SIZE cannot tell).
    bool RemoteSizeIs(const std::string& sRemoteName, std::int64_t size);
    ssl_ctx_st* TlsContext();

    TFtpClientParameters _rParameters;
    TTransferStop _oNoStop;
    const TTransferStop* _pStop = &_oNoStop;
    std::unique_ptr<TFtpSocket> _ocControl;
    ssl_ctx_st* _pTlsContext = nullptr;
    std::string _sInput;  // received control bytes not yet read as lines
    bool _lLoggedIn = false;
    bool _lPeerRefused = false;
    bool _lDataPeerRefused = false;
    TCertData _rRefusedDataPeer;
    std::int32_t _iResultCode = 0;
    std::string _sResultString;
    std::vector<std::string> _slFullResult;
};
