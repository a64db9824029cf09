/*
 * Runs a local update site as a peer process for one test, and prepares what it serves. The
 * constructor writes an empty control file, then starts the peer with the site's root folder, the
 * control file, the request log and an optional certificate. PutFile and WriteControl both go
 * through WriteText, whose rename lets the running peer see either the old file or the new one.
 * Rules live in a map and the whole control file is rewritten on each change. The free functions
 * build a trusted site certificate, zip archive bytes and descriptor XML for the tests to serve.
 */
#include "tests/support/UpdateSitePeer.h"

#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/FilekeyPeer.h"
#include "tests/support/SystemTrustedAuthority.h"

namespace {

void WriteText(const std::string& path, const std::string& content) {
    // The parent folders are created, so a nested URL path such as /a/b.nvf lands in root/a/b.nvf.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Written aside and renamed: the site may read the file at any moment.
    const std::string aside = path + ".new";
    // The temporary stream is closed at the end of the statement, so the content is complete
    // before the rename replaces the old file.
    std::ofstream(aside, std::ios::binary) << content;
    std::filesystem::rename(aside, path);
}

}  // namespace

TUpdateSitePeer::TUpdateSitePeer(const std::string& directory, const std::optional<TTestCertificate>& certificate)
    : _sDirectory(directory), _lTls(certificate.has_value()) {
    std::filesystem::create_directories(_sDirectory + "/root");
    // The control file is written before the peer starts, so one exists from its first request on.
    WriteControl();
    std::vector<std::string> arguments{"--root", _sDirectory + "/root", "--control", _sDirectory + "/control.json",
                                       "--log", _sDirectory + "/requests.log"};
    if (certificate) {
        arguments.insert(arguments.end(), {"--tls-cert", certificate->sCertFile, "--tls-key", certificate->sKeyFile});
    }
    _ocProcess = std::make_unique<TPeerProcess>(TPeerProcess::PythonPeer("update_site.py", arguments));
}

std::string TUpdateSitePeer::Url(const std::string& path) const {
    // The host and port come from the running peer, which is why the constructor has to have
    // started it.
    return std::string(_lTls ? "https" : "http") + "://" + _ocProcess->HostAndPort() + path;
}

void TUpdateSitePeer::PutFile(const std::string& urlPath, const std::string& content) const {
    WriteText(_sDirectory + "/root" + urlPath, content);
}

void TUpdateSitePeer::SetRule(const std::string& urlPath, const std::string& json) {
    // A second rule for the same path replaces the first.
    _mRules[urlPath] = json;
    WriteControl();
}

void TUpdateSitePeer::ClearRules() {
    _mRules.clear();
    WriteControl();
}

std::vector<std::string> TUpdateSitePeer::Requests() const { return ReadLines(_sDirectory + "/requests.log"); }

void TUpdateSitePeer::WriteControl() const {
    std::string json = "{";
    // With rules for /a and /b, the result is {"/a": rule, "/b": rule}. Only the first entry,
    // written while json is still just "{", gets no comma. The map keeps the paths sorted.
    for (const auto& [path, rule] : _mRules) json += (json.size() > 1 ? ", \"" : "\"") + path + "\": " + rule;
    WriteText(_sDirectory + "/control.json", json + "}");
}

TTestCertificate TrustedSiteCertificate(const std::string& directory) {
    // The first call installs the authority in the system store, with the lock and the root rights
    // that this needs.
    return TSystemTrustedAuthority::Installed().SignServerCertificate(directory, "trusted-site");
}

std::string MakeZipArchive(const std::vector<TZipEntry>& entries) {
    // The process id and an atomic counter give each archive its own name across threads and
    // processes. In process 4242, the third archive's name ends in -4242-3.zip.
    static std::atomic<int> made{0};
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("zelko-zip-" + std::to_string(getpid()) + "-" + std::to_string(++made) + ".zip"))
                                 .string();
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip: cannot create " + path);
    for (const TZipEntry& entry : entries) {
        zip_int64_t index = -1;
        if (!entry.sName.empty() && entry.sName.back() == '/') {
            index = zip_dir_add(archive, entry.sName.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip reads this buffer only when the archive is closed. The entries' strings must
            // therefore stay alive until zip_close, which they do for the whole call.
            zip_source_t* source = zip_source_buffer(archive, entry.sContent.data(), entry.sContent.size(), 0);
            index = zip_file_add(archive, entry.sName.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            // When the add fails, the source is not taken over by the archive, so it is freed
            // here.
            if (index < 0) zip_source_free(source);
        }
        if (index < 0) throw std::runtime_error("zip: cannot add " + entry.sName);
        if (entry.iUnixMode) {
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(*entry.iUnixMode) << 16);
        }
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip: cannot write " + path);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The temporary file is deleted, so only its bytes remain.
    std::remove(path.c_str());
    return bytes;
}

std::string MakeDescriptor(const std::string& major, const std::string& minor, const std::string& release,
                           const std::string& appId, const std::string& releaseDate) {
    // The five values are inserted as given into a fixed XML layout.
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<new_version>\n  <app_id>" + appId +
           "</app_id>\n  <app_ver>\n    <major>" + major + "</major>\n    <minor>" + minor + "</minor>\n    <release>" +
           release + "</release>\n  </app_ver>\n  <app_reldate>" + releaseDate + "</app_reldate>\n</new_version>\n";
}
