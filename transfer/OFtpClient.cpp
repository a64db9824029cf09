/*
 * Implements an FTP client over its own sockets, with explicit TLS through OpenSSL when lSecure is
 * set. Each command goes out as one line through SendCommandLine, and ReadReply fills
 * _iResultCode, _sResultString and _slFullResult. Local and transport failures record code 0, and
 * a broken transport drops the control connection and its buffered input. Login connects,
 * optionally secures and pins the control connection, and then authenticates. StoreFile opens a
 * passive or active data connection, may resume with REST, sends STOR, streams the file and then
 * compares the size the server reports.
 */
#include "transfer/OFtpClient.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "foundation/platform/File.h"
#include "transfer/OFtpSocket.h"

namespace {

// Limits both a single unfinished line and the total of the continuation lines of a multi-line
// reply.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;
constexpr std::size_t kChunkSize = 64 * 1024;

// A 1xx reply, such as 150 to STOR, announces that the data transfer may begin.
bool IsPreliminary(std::int32_t code) { return code >= 100 && code < 200; }

// An FTP reply line must start with three digits; the first line of a reply is checked with this.
bool StartsWithCode(const std::string& line) {
    return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
}

// The numbers of "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the port from the last two.
int PortOfPasvReply(const std::string& text) {
    // Inside the parentheses when there are any: the text around may hold numbers too.
    const std::size_t open = text.find('(');
    // Without parentheses the numbers are read from index 4, just after the "227 " code.
    const std::size_t close = open == std::string::npos ? std::string::npos : text.find(')', open);
    const std::size_t first = open == std::string::npos ? 4 : open + 1;
    const std::size_t last = close == std::string::npos ? text.size() : close;
    std::vector<long> numbers;
    std::size_t i = first;
    while (i < last) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < last && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        // At most six digits are parsed, so strtol cannot overflow; larger values then fail the 0
        // to 255 check.
        numbers.push_back(std::strtol(text.substr(i, std::min<std::size_t>(end - i, 6)).c_str(), nullptr, 10));
        i = end;
    }
    // Exactly six numbers are required: four for the host and two for the port. Any other count
    // gives 0.
    if (numbers.size() != 6) return 0;
    const long high = numbers[numbers.size() - 2];
    const long low = numbers[numbers.size() - 1];
    if (high < 0 || high > 255 || low < 0 || low > 255) return 0;
    // For example, "(192,168,1,2,19,137)" gives 19 × 256 + 137 = 5001.
    return static_cast<int>(high * 256 + low);
}

// The port of "229 Entering Extended Passive Mode (|||port|)".
int PortOfEpsvReply(const std::string& text) {
    const std::size_t open = text.find('(');
    const std::size_t close = text.find(')', open == std::string::npos ? 0 : open);
    // At least five characters between the parentheses are needed, as in "|||1|", before anything
    // is indexed.
    if (open == std::string::npos || close == std::string::npos || close < open + 5) return 0;
    const std::string inner = text.substr(open + 1, close - open - 1);
    // The delimiter is whatever character comes first; it must appear three times at the start and
    // once at the end.
    const char delimiter = inner[0];
    if (inner.size() < 5 || inner[1] != delimiter || inner[2] != delimiter || inner.back() != delimiter) return 0;
    // For "|||5001|" this takes the characters from index 3 up to the closing delimiter, which
    // gives "5001".
    const std::string digits = inner.substr(3, inner.size() - 4);
    if (digits.empty() || digits.size() > 5) return 0;
    for (const char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    }
    const long port = std::strtol(digits.c_str(), nullptr, 10);
    // Port 0 and ports above 65535 are refused; 0 is also this function's failure value.
    return port > 0 && port < 65536 ? static_cast<int>(port) : 0;
}

std::string PortCommand(const platform::TSocketAddress& address, int port) {
    // IPv6 needs EPRT with protocol family 2, since PORT can only carry IPv4.
    if (address.Family() == platform::TAddressFamily::IPv6) {
        return "EPRT |2|" + address.HostText() + "|" + std::to_string(port) + "|";
    }
    std::string host = address.HostText();
    for (char& c : host) {
        if (c == '.') c = ',';
    }
    return "PORT " + host + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

}  // namespace

// The control socket receives the stop pointer here; SetStop passes any later stop on to it.
TFtpClient::TFtpClient() : _ocControl(std::make_unique<TFtpSocket>(_pStop)) {}

void TFtpClient::SetStop(const TTransferStop& stop) {
    _pStop = &stop;
    _ocControl->SetStop(_pStop);
}

TFtpClient::~TFtpClient() {
    _ocControl->Close();
    if (_pTlsContext != nullptr) SSL_CTX_free(_pTlsContext);
}

// The context is made lazily on the first call and then serves the control connection and every
// data connection. If creation fails, null is returned and the next call tries again.
ssl_ctx_st* TFtpClient::TlsContext() {
    if (_pTlsContext != nullptr) return _pTlsContext;
    _pTlsContext = SSL_CTX_new(TLS_client_method());
    if (_pTlsContext == nullptr) return nullptr;
    // No verification here: the caller pins the certificate. The trusted certificates
    // are loaded all the same, so that the verification result we capture means something.
    SSL_CTX_set_verify(_pTlsContext, SSL_VERIFY_NONE, nullptr);
    // If loading the default paths fails, the context is still returned.
    SSL_CTX_set_default_verify_paths(_pTlsContext);
    return _pTlsContext;
}

void TFtpClient::LocalFailure(const std::string& text) {
    // Code 0 marks a failure that no server reply stands behind; the full result then holds only
    // the text.
    _iResultCode = 0;
    _sResultString = text;
    _slFullResult = {text};
}

void TFtpClient::DropControl(const std::string& text) {
    _ocControl->Close();
    // Buffered bytes of the dropped connection are discarded, so they cannot be read as the reply
    // of a later connection.
    _sInput.clear();
    _lLoggedIn = false;
    LocalFailure(text);
}

bool TFtpClient::ConnectControl() {
    _ocControl->Close();
    _sInput.clear();
    _lLoggedIn = false;
    // An empty target port means the standard FTP control port, 21.
    const std::string port = _rParameters.sTargetPort.empty() ? std::string("21") : _rParameters.sTargetPort;
    OnControlConnecting();
    if (!_ocControl->Connect(_rParameters.sTargetHost, port, _rParameters.iTimeout)) {
        LocalFailure(_ocControl->LastError());
        return false;
    }
    OnControlConnected(_ocControl->LocalAddress(), _ocControl->PeerAddress());
    // A failed read has already dropped the connection and recorded the reason.
    if (!ReadReply()) return false;
    if (_iResultCode / 100 == 2) return true;
    // A greeting other than 2xx, such as 421, ends the attempt with the server's reply left in the
    // result fields.
    _ocControl->Close();
    return false;
}

bool TFtpClient::Login() {
    // Refusal flags from a previous login are cleared, so they describe this attempt only.
    _lPeerRefused = false;
    _lDataPeerRefused = false;
    if (!ConnectControl()) return false;
    const bool secure = _rParameters.lSecure;
    if (secure) {
        // Explicit TLS: the server must answer 234 before the handshake starts on the same socket.
        if (FtpCommand("AUTH TLS") != 234) {
            _ocControl->Close();
            return false;
        }
        ssl_ctx_st* context = TlsContext();
        if (context == nullptr) {
            DropControl("cannot create tls context");
            return false;
        }
        if (!_ocControl->StartTls(context, _rParameters.sTargetHost, nullptr, _rParameters.iTimeout)) {
            DropControl(_ocControl->LastError());
            return false;
        }
        // The certificate is checked against what is accepted before USER and PASS are sent, so
        // credentials never go to a refused server.
        if (!OnControlTlsEstablished(_ocControl->Tls())) {
            _lPeerRefused = true;
            DropControl("the server's certificate is not the one accepted for it, login not sent");
            return false;
        }
    }
    std::int32_t code = FtpCommand("USER " + _rParameters.sUserName);
    // PASS is sent only when USER asks for it with 331; 230 or 202 after USER alone also counts as
    // logged in.
    if (code == 331) code = FtpCommand("PASS " + _rParameters.sPassword);
    bool ok = code == 230 || code == 202;
    // Data connections are protected before anything is sent over them.
    if (ok && secure) ok = FtpCommand("PBSZ 0") == 200 && FtpCommand("PROT P") == 200;
    // Binary type, so file bytes cross the connection unchanged.
    if (ok) ok = FtpCommand("TYPE I") == 200;
    if (!ok) {
        _ocControl->Close();
        _sInput.clear();
        return false;
    }
    _lLoggedIn = true;
    return true;
}

bool TFtpClient::Logout() {
    const std::int32_t code = FtpCommand("QUIT");
    _ocControl->Close();
    _sInput.clear();
    _lLoggedIn = false;
    // The connection is closed even when QUIT fails; only a 2xx reply counts as a clean logout.
    return code / 100 == 2;
}

bool TFtpClient::SendCommandLine(const std::string& command) {
    if (!_ocControl->IsOpen()) {
        LocalFailure("not connected");
        return false;
    }
    // CR, LF and NUL are refused, so a name taken into a command cannot add a second command to
    // the line.
    if (command.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        LocalFailure("command refused: it holds a line break");
        return false;
    }
    const std::string line = command + "\r\n";
    if (!_ocControl->SendAll(line.data(), line.size(), _rParameters.iTimeout)) {
        // A send that fails leaves the connection in an unknown state, so it is dropped.
        DropControl(_ocControl->LastError());
        return false;
    }
    return true;
}

std::int32_t TFtpClient::FtpCommand(const std::string& command) {
    // Returns 0 when the line could not be sent or no reply was read; the reason is then in
    // _sResultString.
    if (!SendCommandLine(command)) return 0;
    if (!ReadReply()) return 0;
    return _iResultCode;
}

bool TFtpClient::ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Bytes after the first newline stay in _sInput for the next line or the next reply.
        const std::size_t end = _sInput.find('\n');
        if (end != std::string::npos) {
            line = _sInput.substr(0, end);
            _sInput.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        // A line still without a newline after 64 KiB drops the connection rather than letting the
        // buffer grow.
        if (_sInput.size() > kMaxReplyBytes) {
            DropControl("reply line too long");
            return false;
        }
        char chunk[4096];
        // Each read waits only as long as remains before the reply's overall deadline.
        const long got = _ocControl->Receive(chunk, sizeof chunk, platform::MillisecondsLeft(deadline));
        if (got <= 0) {
            // A read of 0 bytes means the server closed the connection; a negative result carries
            // the socket's own error.
            DropControl(got == 0 ? std::string("connection closed by the server") : _ocControl->LastError());
            return false;
        }
        _sInput.append(chunk, static_cast<std::size_t>(got));
    }
}

bool TFtpClient::ReadReply() {
    // A server that sends a byte now and then must not hold the reply for ever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(_rParameters.iTimeout);
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    std::string line;
    if (!ReadLine(line, deadline)) return false;
    if (!StartsWithCode(line)) {
        DropControl("not an ftp reply: " + line.substr(0, 80));
        return false;
    }
    lines.push_back(line);
    // A multi-line reply ends with the line that repeats the code followed by a blank.
    if (line.size() > 3 && line[3] == '-') {
        const std::string last = line.substr(0, 3) + " ";
        for (;;) {
            if (!ReadLine(line, deadline)) return false;
            // The first line is not counted; only the continuation lines add up toward the limit.
            bytes += line.size();
            if (bytes > kMaxReplyBytes) {
                DropControl("reply too long");
                return false;
            }
            lines.push_back(line);
            if (line.rfind(last, 0) == 0 || line == last.substr(0, 3)) break;
        }
    }
    // The code comes from the first line and the text from the last, which is where a multi-line
    // reply carries its result.
    _iResultCode = std::atoi(lines.front().substr(0, 3).c_str());
    _sResultString = lines.back();
    _slFullResult = std::move(lines);
    return true;
}

// Each directory command counts as done only on its own success code: 257 for MKD and 250 for RMD
// and CWD.
bool TFtpClient::CreateDir(const std::string& sDirectory) { return FtpCommand("MKD " + sDirectory) == 257; }

bool TFtpClient::DeleteDir(const std::string& sDirectory) { return FtpCommand("RMD " + sDirectory) == 250; }

bool TFtpClient::ChangeWorkingDir(const std::string& sDirectory) { return FtpCommand("CWD " + sDirectory) == 250; }

bool TFtpClient::ChangeToRootDir() { return ChangeWorkingDir("/"); }

bool TFtpClient::RemoteSizeIs(const std::string& sRemoteName, std::int64_t size) {
    const std::int64_t remote = RemoteSize(sRemoteName);
    // A server without SIZE gives -1. The file is then taken as complete as long as the connection
    // still stands.
    if (remote < 0) return _ocControl->IsOpen();
    if (remote == size) return true;
    // For example, a server holding 1000 of 1200 bytes makes the store fail with that text.
    LocalFailure("the server holds " + std::to_string(remote) + " of the " + std::to_string(size) + " bytes sent");
    return false;
}

std::int64_t TFtpClient::RemoteSize(const std::string& sRemoteName) {
    if (FtpCommand("SIZE " + sRemoteName) != 213) return -1;
    // "213 1200" gives "1200" after the code and blank; a reply without digits gives -1.
    const std::string text = _sResultString.size() > 4 ? _sResultString.substr(4) : std::string();
    char* end = nullptr;
    const long long size = std::strtoll(text.c_str(), &end, 10);
    return end != text.c_str() && size >= 0 ? size : -1;
}

bool TFtpClient::OpenPassive(TFtpSocket& data) {
    platform::TSocketAddress address = _ocControl->PeerAddress();
    int port = 0;
    // PASV is tried only for IPv4 peers, because its reply can carry only an IPv4 address.
    if (address.Family() == platform::TAddressFamily::IPv4 && FtpCommand("PASV") == 227) {
        port = PortOfPasvReply(_sResultString);
    }
    // EPSV is the fallback and the only choice for IPv6, and it is tried only if the PASV exchange
    // left the control connection open.
    if (port == 0 && _ocControl->IsOpen() && FtpCommand("EPSV") == 229) port = PortOfEpsvReply(_sResultString);
    if (port == 0) return false;
    // The server's own address, whatever the reply names: a server behind a translating
    // router often names one we cannot reach, and no one else should get our data.
    address.SetPort(port);
    if (data.Connect(address, _rParameters.iTimeout)) return true;
    LocalFailure("data connection failed: " + data.LastError());
    return false;
}

bool TFtpClient::OpenActive(TFtpSocket& listener) {
    const platform::TSocketAddress local = _ocControl->LocalAddress();
    // The listener takes the control connection's local address, the one the server already
    // reaches, and the server is told the port it got.
    if (!listener.Listen(local)) {
        LocalFailure(listener.LastError());
        return false;
    }
    const int port = listener.LocalAddress().Port();
    if (FtpCommand(PortCommand(local, port)) == 200) return true;
    // If the server refuses PORT or EPRT, the listener is closed here, since StoreFile stops at
    // this point.
    listener.Close();
    return false;
}

bool TFtpClient::OpenDataConnection(TFtpSocket& data, TFtpSocket& listener) {
    return _rParameters.lPassiveMode ? OpenPassive(data) : OpenActive(listener);
}

bool TFtpClient::SendFileBody(TFtpSocket& data, platform::TFile& file, std::int64_t offset, std::int64_t size) {
    // The deadline allows the time-out plus the remaining bytes at kSlowestBytesPerSecond, so a
    // large file is not cut off by the reply time-out alone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(_rParameters.iTimeout) +
                          std::chrono::milliseconds((size - offset) * 1000 / kSlowestBytesPerSecond);
    std::string chunk(kChunkSize, '\0');
    for (;;) {
        // Reads by offset, so a resumed transfer starts in the middle of the file; a read of 0
        // bytes marks its end.
        const std::size_t got = file.ReadAt(offset, chunk.data(), chunk.size());
        if (file.Error() != 0) {
            LocalFailure("cannot read local file");
            return false;
        }
        if (got == 0) return true;
        if (!data.SendAll(chunk.data(), got, platform::MillisecondsLeft(deadline))) {
            LocalFailure("data connection failed: " + data.LastError());
            return false;
        }
        offset += static_cast<std::int64_t>(got);
    }
}

bool TFtpClient::AbortTransfer(TFtpSocket& data) {
    // Closed without a TLS close_notify, so the server sees a cut transfer, not an end.
    data.Close();
    // The server answers the broken transfer; that answer is read here, so that the next
    // command meets its own reply. A server that does not answer is dropped.
    if (_ocControl->IsOpen()) ReadReply();
    // Always false, so callers can return it directly.
    return false;
}

bool TFtpClient::StoreFile(const std::string& sLocalFile, const std::string& sRemoteName, bool lRestore) {
    _lDataPeerRefused = false;
    // Refusal details from an earlier store are cleared, so they describe this file only.
    _rRefusedDataPeer = {};
    if (!_ocControl->IsOpen()) {
        LocalFailure("not connected");
        return false;
    }
    platform::TFile file;
    const std::int64_t size = file.OpenForReading(sLocalFile) ? file.Size() : -1;
    if (size < 0) {
        LocalFailure("cannot open local file " + sLocalFile);
        return false;
    }

    std::int64_t offset = 0;
    if (lRestore) {
        const std::int64_t remote = RemoteSize(sRemoteName);
        // Resumes only when the server holds part of the file. An empty, equal or larger remote
        // file means the send starts over from byte 0.
        if (remote > 0 && remote < size) offset = remote;
        // A failed SIZE exchange may have dropped the connection, and the store cannot go on
        // without it.
        if (!_ocControl->IsOpen()) return false;
    }
    TFtpSocket data(_pStop);
    TFtpSocket listener(_pStop);
    // The data connection is set up before REST and STOR, because the server must know where to
    // send or wait for the data before STOR.
    if (!OpenDataConnection(data, listener)) return false;
    if (offset > 0 && FtpCommand("REST " + std::to_string(offset)) != 350) {
        if (!_ocControl->IsOpen()) return false;
        // If REST is refused while the connection stands, the whole file is sent from byte 0.
        offset = 0;
    }
    // STOR must be answered with 1xx before any data goes; a final reply here means the server
    // will not take the file.
    if (!IsPreliminary(FtpCommand("STOR " + sRemoteName))) return false;
    if (!_rParameters.lPassiveMode) {
        // In active mode only the control connection's peer is accepted, and the listener is
        // closed once a connection arrives or the wait ends.
        const bool accepted = data.Accept(listener, _ocControl->PeerAddress(), _rParameters.iTimeout);
        listener.Close();
        if (!accepted) {
            LocalFailure("data connection failed: " + data.LastError());
            return AbortTransfer(data);
        }
    }
    if (_rParameters.lSecure &&
        !data.StartTls(TlsContext(), _rParameters.sTargetHost, _ocControl->Tls(), _rParameters.iTimeout)) {
        LocalFailure("data connection failed: " + data.LastError());
        return AbortTransfer(data);
    }
    // The control connection's peer was authenticated; the data connection may lead
    // anywhere a router or an attacker sends it.
    if (_rParameters.lSecure && !SamePeerAs(data.Tls(), _ocControl->Tls())) {
        _lDataPeerRefused = true;
        // The refused certificate is kept in _rRefusedDataPeer, and _lDataPeerRefused is set for
        // callers.
        CaptureCertData(data.Tls(), _rRefusedDataPeer);
        LocalFailure("data connection refused: its peer neither resumed the control connection's tls session "
                     "nor presented its certificate");
        return AbortTransfer(data);
    }
    if (!SendFileBody(data, file, offset, size)) return AbortTransfer(data);
    // Whether the server got everything, its reply says; the close only has to be orderly.
    data.FinishSending(_rParameters.iTimeout);
    data.Close();
    // Success needs 226 or 250, and then a SIZE check that the server holds every byte.
    if (!ReadReply() || (_iResultCode != 226 && _iResultCode != 250)) return false;
    // A "done" is not proof: a server may have kept only part of the file.
    return RemoteSizeIs(sRemoteName, size);
}
