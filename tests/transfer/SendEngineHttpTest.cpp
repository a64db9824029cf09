// The HTTPS send engine against the local filekey server: what crosses the wire, where
// every file of a batch ends up, and how each kind of failure leaves the files.
#include "transfer/OSendEngineHttp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "foundation/VeltIPCMutex.h"
#include "tests/foundation/HelperProcess.h"
#include "tests/support/FileModes.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/WaitFor.h"
#include "tests/transfer/SendTestSupport.h"

using namespace sendtest;

namespace {

// SendFiles packs files sent times this value plus files left.
constexpr std::int64_t kMillion = 1000000;

// The "FileKey" elements of a recorded upload request.
std::vector<pugi::xml_node> FileKeysOf(pugi::xml_document& document, const std::string& body) {
    EXPECT_TRUE(document.load_buffer(body.data(), body.size()));
    std::vector<pugi::xml_node> keys;
    for (const pugi::xml_node& key : document.document_element().children("FileKey")) keys.push_back(key);
    return keys;
}

// Each request line counts once, however often the text appears in it.
std::size_t CountRequests(const TFilekeyPeer& peer, const std::string& script) {
    std::size_t n = 0;
    for (const std::string& line : peer.Requests()) n += line.find(script) != std::string::npos;
    return n;
}

// Every test starts with one Amadeus rule reading "data" and short pauses; the peer is started by
// each test.
class SendEngineHttpTest : public TSendTest {
protected:
    SendEngineHttpTest() {
        AddRule("Amadeus", "data");
        engine.SetFilePause(std::chrono::milliseconds(5));
        engine.SetAwayPause(std::chrono::milliseconds(50));
    }
    // "ama_" + stem + Timesig() + extension, valid once a session has set Timesig.
    std::string Transfer(const std::string& stem, const std::string& extension = ".txt") {
        return "ama_" + stem + engine.Timesig() + extension;
    }

    TSendEngineHTTP engine{environment, &configuration, &logData, queue.get(), &poster};
};

// Same setup under its own suite name, for tests that run threads.
class SendEngineHttpConcurrency : public SendEngineHttpTest {};

}  // namespace

TEST_F(SendEngineHttpTest, FilesTravelGzippedAndEndInTheBackupDirectory) {
    StartPeer();
    // Includes two non-ASCII UTF-8 bytes and 5000 'x' so the gzip output differs clearly from the
    // input.
    const std::string text = "PNR0001 MUC-JFK 12MAR \xC3\xA4\n" + std::string(5000, 'x');
    // Enqueue returns the input path; each input is given its own mode for the backup check below.
    fs::permissions(Enqueue(0, "PNR0001.txt", text), fs::perms(0640));
    fs::permissions(Enqueue(0, "ONE", "1"), fs::perms(0604));

    EXPECT_EQ(engine.SendFiles(2), 2 * kMillion);

    const std::string first = Transfer("PNR0001"), second = Transfer("ONE", "");
    EXPECT_TRUE(FilesIn(DataDir()).empty());
    EXPECT_EQ(FilesIn(BakDir()), (std::map<std::string, std::string>{{first, text}, {second, "1"}}));
    // The server stores each file under the same name and content as its backup.
    EXPECT_EQ(FilesIn(peer->StoreDir()), FilesIn(BakDir()));
    // Backups read as their inputs did, though the temporary copies they came from were private.
    EXPECT_EQ(ModeOf(BakDir() + "/" + first), 0640u);
    EXPECT_EQ(ModeOf(BakDir() + "/" + second), 0604u);
    EXPECT_TRUE(FilesIn(TempDir()).empty());
    EXPECT_EQ(queue->FileCount(), 0);
    EXPECT_EQ(Messages(), (std::vector<unsigned>{WM_SENDINGSTARTED, WM_SENDINGDONE}));
    // The peer found nothing to object to in the requests.
    EXPECT_EQ(peer->Problems(), "");

    ASSERT_EQ(peer->Requests().size(), 1u);  // the certificate check is off: no verify request
    pugi::xml_document document;
    // Request 1 is the upload body.
    const auto keys = FileKeysOf(document, peer->RequestBody(1));
    ASSERT_EQ(keys.size(), 2u);
    std::vector<std::string> children;
    for (const pugi::xml_node& child : keys[0].children()) children.push_back(child.name());
    // The order of a FileKey's children is fixed.
    EXPECT_EQ(children, (std::vector<std::string>{"Name", "KmrCode", "KmrEncoding", "ContentType", "Content", "SHA1"}));
    EXPECT_STREQ(keys[0].child_value("Name"), first.c_str());
    EXPECT_STREQ(keys[0].child_value("KmrCode"), "ama");
    EXPECT_STREQ(keys[0].child_value("KmrEncoding"), "iso-8859-1");
    EXPECT_STREQ(keys[0].child_value("ContentType"), "gzip/base64");
    // The SHA-1 is taken over the original text, not the gzip output.
    EXPECT_EQ(keys[0].child_value("SHA1"), StampSha1(text));
    const std::string oneByte = Base64Decode(keys[1].child_value("Content"));
    // A gzip stream has a 10-byte header and an 8-byte trailer, so anything not longer than 18
    // bytes holds no compressed data.
    ASSERT_GT(oneByte.size(), 18u);
    // The ten header bytes must match exactly.
    EXPECT_EQ(oneByte.substr(0, 10), std::string("\x1F\x8B\x08\0\0\0\0\0\0\0", 10));
    EXPECT_EQ(oneByte.substr(oneByte.size() - 4), std::string("\x01\0\0\0", 4));  // the length of the input

    for (const char* line : {"start file send session, file(s) found: 2", "files uploaded correctly: 2",
                             "files processed: 2", "end file send session",
                             "JOB transaction end, run total/run done/rollback done:6-6-0"}) {
        EXPECT_TRUE(Logged(line)) << line;
    }
    EXPECT_TRUE(Logged("session id: " + engine.Timesig()));
}

TEST_F(SendEngineHttpTest, ARefusedFileStaysAndTheBatchLeavesTheQueue) {
    // The status list refuses the second file, which the result shows is b.txt.
    StartPeer().SetControl(R"({"upload": {"file_status": ["0", "1", "0"]}})");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) Enqueue(0, name, std::string("content of ") + name);

    // a and c sent, b left: 2000001.
    EXPECT_EQ(engine.SendFiles(3), 2 * kMillion + 1);

    EXPECT_EQ(FilesIn(DataDir()), (std::map<std::string, std::string>{{"b.txt", "content of b.txt"}}));
    EXPECT_EQ(FilesIn(BakDir()).size(), 2u);
    EXPECT_TRUE(NothingLostOfRule());
    EXPECT_EQ(queue->FileCount(), 0);  // the collector queues the refused file again
    EXPECT_TRUE(FilesIn(TempDir()).empty());
    EXPECT_TRUE(Logged("warning-some files uploaded with errors to remote, they will be repeated"));
    // The peer's own description text is carried into the log.
    EXPECT_TRUE(Logged("[debug] file not uploaded:" + Transfer("b") + ", filekey server explanation: file stored"));
    EXPECT_TRUE(Logged("files processed: 2"));
}

TEST_F(SendEngineHttpTest, TooFewFileKeysFailTheJobAndTheSameBatchGoesNextTime) {
    // The answer holds two file keys for three files sent.
    StartPeer().SetControl(R"({"upload": {"filekeys": 2}})");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) Enqueue(0, name, name);

    // Nothing sent, three left: 3.
    EXPECT_EQ(engine.SendFiles(3), 3);
    EXPECT_TRUE(Logged("[debug] bad response data-not all filekeys reported ( 3, 2 )"));
    EXPECT_EQ(FilesIn(DataDir()).size(), 3u);
    EXPECT_TRUE(FilesIn(BakDir()).empty());
    EXPECT_TRUE(FilesIn(TempDir()).empty());
    // A malformed answer keeps the whole batch queued, unlike a refused file.
    EXPECT_EQ(QueuedNames(), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(Messages(), (std::vector<unsigned>{WM_SENDINGSTARTED, WM_SENDINGFAILED}));

    peer->SetControl("{}");
    // The same three entries go on the next job.
    EXPECT_EQ(engine.SendFiles(3), 3 * kMillion);
    EXPECT_TRUE(FilesIn(DataDir()).empty());
    EXPECT_TRUE(NothingLostOfRule());
}

TEST_F(SendEngineHttpTest, EveryBadAnswerFailsTheJobAndKeepsTheFiles) {
    struct TCase {
        const char* control;
        const char* line;
    };
    // Each control spoils one part of the upload answer and names the log line expected for it.
    const TCase cases[] = {
        {R"({"upload": {"body": "<html>busy</html"}})", "[debug] <html>busy</html"},
        {R"({"upload": {"root": "ZelkoVerifyResult"}})", "[debug] bad response data-invalid root node"},
        {R"({"upload": {"drop": ["Password"]}})", "[debug] bad response data-no pwd data"},
        {R"({"upload": {"drop": ["Status"]}})", "[debug] bad response data-no verify status data"},
        {R"({"upload": {"password": "c2Vj*"}})", "[debug] bad response data-cannot decode data"},
        {R"({"upload": {"user_name": "intruder"}})", "[debug] bad response data-invalid user/password data"},
        {R"({"upload": {"status": "zero"}})", "[debug] bad response data-unknown status:zero"},
        {R"({"upload": {"status": "3", "description": "quota exceeded"}})",
         "error-status:3, filekey server explanation:quota exceeded"},
        {R"({"upload": {"file_status": ["7"]}})", "[debug] bad response data-too less file stauses ( 1, 0 )"},
        {R"({"upload": {"drop_file_elements": ["Description"]}})",
         "[debug] bad response data-too less file descriptions ( 1, 0 )"},
        {R"({"upload": {"drop_file_elements": ["Name"]}})", "[debug] bad response data-too less file names ( 1, 0 )"},
    };
    StartPeer();
    Enqueue(0, "PNR0001.txt", "booking");
    // The one entry stays queued throughout, so every pass retries the same file.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.control);
        peer->SetControl(c.control);
        // Nothing sent, one left.
        EXPECT_EQ(engine.SendFiles(1), 1);
        EXPECT_TRUE(Logged(c.line));
        EXPECT_EQ(QueuedNames(), std::set<std::string>{"PNR0001.txt"});
        EXPECT_TRUE(FilesIn(BakDir()).empty());
        EXPECT_TRUE(FilesIn(TempDir()).empty());
        EXPECT_TRUE(NothingLostOfRule());
    }
    peer->SetControl("{}");
    EXPECT_EQ(engine.SendFiles(1), kMillion);
    EXPECT_TRUE(NothingLostOfRule());
    EXPECT_TRUE(FilesIn(DataDir()).empty());
}

TEST_F(SendEngineHttpTest, AFileStillBeingWrittenIsLeftOutAndTheOthersAreSent) {
    StartPeer();
    Enqueue(0, "a.txt", "a");
    const std::string busy = Enqueue(0, "b.txt", "b");
    Enqueue(0, "c.txt", "c");
    // The helper holds b.txt open for writing until its input is closed; "open" confirms it is
    // held before the job starts.
    THelperProcess writer(HelperProgram("hold_open_for_write"), {busy});
    ASSERT_EQ(writer.ReadLine(), "open");

    // a and c sent, b left: 2000001.
    EXPECT_EQ(engine.SendFiles(3), 2 * kMillion + 1);
    // Ten log lines hold the retry text.
    EXPECT_EQ(CountLogged("time(s) unsuccessful"), 10u);
    EXPECT_TRUE(Logged("warning-file " + busy + " not prepared"));
    pugi::xml_document document;
    // The upload carries two keys: b was left out.
    EXPECT_EQ(FileKeysOf(document, peer->RequestBody(1)).size(), 2u);
    EXPECT_EQ(FilesIn(DataDir()), (std::map<std::string, std::string>{{"b.txt", "b"}}));
    // The batch left the queue while b stays in the data directory.
    EXPECT_EQ(queue->FileCount(), 0);

    // Alone in its batch it fails before any request and leaves the queue head free.
    Enqueue(0, "b.txt", "b");
    // Nothing prepared, nothing sent: 1.
    EXPECT_EQ(engine.SendFiles(1), 1);
    // No new request reached the peer.
    EXPECT_EQ(peer->Requests().size(), 1u);
    EXPECT_TRUE(Logged("warning-no file of the batch prepared-1 file(s) removed from queue"));
    EXPECT_EQ(queue->FileCount(), 0);
    EXPECT_TRUE(FilesIn(TempDir()).empty());
    EXPECT_TRUE(NothingLostOfRule());

    writer.CloseInput();
    // "closed" confirms the helper let go of the file.
    EXPECT_EQ(writer.ReadLine(), "closed");
    Enqueue(0, "b.txt", "b");
    // Now it goes.
    EXPECT_EQ(engine.SendFiles(1), kMillion);
    EXPECT_TRUE(NothingLostOfRule());
}

TEST_F(SendEngineHttpTest, EntriesWhoseInputVanishedAreDroppedWithoutWaiting) {
    StartPeer();
    // Queues an entry of size 10 whose input does not exist.
    EnqueueMissing(0, "gone.txt", 10);
    Enqueue(0, "here.txt", "here");

    // here.txt sent, gone.txt left: 1000001.
    EXPECT_EQ(engine.SendFiles(2), kMillion + 1);
    EXPECT_EQ(CountLogged("time(s) unsuccessful"), 1u);  // no retries for a file that is gone
    EXPECT_TRUE(Logged("warning-file " + DataDir() + "/gone.txt no longer in its data directory-queue entry dropped"));
    EXPECT_EQ(queue->FileCount(), 0);

    EnqueueMissing(0, "gone.txt", 10);
    EXPECT_EQ(engine.SendFiles(1), 1);
    // A batch of only missing entries sends no request.
    EXPECT_EQ(peer->Requests().size(), 1u);
    EXPECT_EQ(queue->FileCount(), 0);
    EXPECT_EQ(Messages().back(), WM_SENDINGFAILED);
    EXPECT_TRUE(NothingLostOfRule());
}

// The upload goes only to the server whose certificate is stored, whether the certificate
// check is on or not: a renewed certificate gets neither the password nor a file, however
// often the batch is tried, and the log says so once.
TEST_F(SendEngineHttpTest, ARenewedCertificateGetsNothingWhateverTheCheckSays) {
    StartPeer();
    auto& http = configuration._rData.rHttpTransfer;
    // The first session makes a verify request and then an upload request.
    http.rCheck.lValidCertOnWatchAndUpload = true;
    Enqueue(0, "a.txt", "a");
    EXPECT_EQ(engine.SendFiles(1), kMillion);
    const auto requests = peer->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].find("/filekey/verify.php"), std::string::npos);
    EXPECT_NE(requests[1].find("/filekey/upload.php"), std::string::npos);

    // The peer comes back with a new self-signed certificate, and the configuration is pointed at
    // it.
    peer->Restart(MakeSelfSignedCertificate(sandbox.Path("peer"), "renewed"));
    PointAt(*peer);
    Enqueue(0, "b.txt", "b");
    // Three sessions: the check on, then off twice.
    for (const bool check : {true, false, false}) {
        http.rCheck.lValidCertOnWatchAndUpload = check;
        EXPECT_EQ(engine.SendFiles(1), 1);
        EXPECT_EQ(Messages().back(), WM_SENDINGFAILED);
    }
    // No request reached the restarted peer in any of the three sessions.
    EXPECT_TRUE(peer->Requests().empty());
    EXPECT_EQ(QueuedNames(), std::set<std::string>{"b.txt"});
    EXPECT_TRUE(FilesIn(TempDir()).empty());
    EXPECT_TRUE(NothingLostOfRule());
    const auto countHolding = [&](const std::string& text) {
        const auto& lines = Log();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    // Three sessions, one line.
    EXPECT_EQ(countHolding("error-unknown remote certificate-"), 1);
    // Said only where a check is made: the two sessions with the check on.
    EXPECT_EQ(countHolding("checking certificate of remote host https://127.0.0.1/filekey on port "), 2);

    // Nothing stored (the start of watching stores the first one): nothing goes either.
    http.rCert = {};
    // With no certificate stored, the job still sends nothing.
    EXPECT_EQ(engine.SendFiles(1), 1);
    EXPECT_TRUE(peer->Requests().empty());
    EXPECT_TRUE(NothingLostOfRule());
}

TEST_F(SendEngineHttpTest, RowsSharingACodeSendTheEncodingOfTheFirstRow) {
    StartPeer();
    AddRule("Toma", "toma");
    AddRule("TomaIrisPlus", "tomairis");
    // The two rows of one code get different encodings.
    asCRSTypeEncodings[17] = "iso-8859-2";
    asCRSTypeEncodings[18] = "utf8";
    Enqueue(1, "t1.txt", "one");
    Enqueue(2, "t2.txt", "two");

    EXPECT_EQ(engine.SendFiles(2), 2 * kMillion);
    pugi::xml_document document;
    const auto keys = FileKeysOf(document, peer->RequestBody(1));
    ASSERT_EQ(keys.size(), 2u);
    for (const pugi::xml_node& key : keys) {
        EXPECT_STREQ(key.child_value("KmrCode"), "toma");
        // Both keys carry the first row's encoding.
        EXPECT_STREQ(key.child_value("KmrEncoding"), "iso-8859-2");
    }
    // Each rule's backup goes to its own backup directory.
    EXPECT_EQ(FilesIn(BakDir(1)), (std::map<std::string, std::string>{{"toma_t1" + engine.Timesig() + ".txt", "one"}}));
    EXPECT_EQ(FilesIn(BakDir(2)), (std::map<std::string, std::string>{{"toma_t2" + engine.Timesig() + ".txt", "two"}}));
}

TEST_F(SendEngineHttpTest, ABackupThatCannotBeWrittenKeepsTheInput) {
    StartPeer();
    fs::remove(BakDir());
    // A plain file takes the backup directory's place, so no backup can be written.
    sandbox.WriteFile("data-bak", "a file where the backup folder should be");
    const std::string input = Enqueue(0, "a.txt", "a");

    // Nothing sent, one left.
    EXPECT_EQ(engine.SendFiles(1), 1);
    EXPECT_TRUE(Logged("error-creating backup file for " + input + ", rollback"));
    EXPECT_EQ(FilesIn(DataDir()), (std::map<std::string, std::string>{{"a.txt", "a"}}));
    EXPECT_EQ(queue->FileCount(), 0);  // collected again later
    EXPECT_TRUE(FilesIn(TempDir()).empty());
    EXPECT_TRUE(NothingLostOfRule());
}

TEST_F(SendEngineHttpTest, AnInputRewrittenDuringTheUploadIsNotDeleted) {
    StartPeer().SetControl(R"({"upload": {"delay": 1}})");
    const std::string input = Enqueue(0, "a.txt", "first version");
    auto job = std::async(std::launch::async, [&] { return engine.SendFiles(1); });
    // The peer has recorded the upload body, so the upload is under way.
    ASSERT_TRUE(waitFor([&] { return fs::exists(peer->RecordDir() + "/0001-upload.body"); }));
    sandbox.WriteFile("data/a.txt", "second version, longer");

    // Nothing sent, one left.
    EXPECT_EQ(job.get(), 1);
    EXPECT_TRUE(Logged("[debug] file " + input + " changed since it was copied"));
    EXPECT_TRUE(Logged("error-deleting file " + input + " from input, rollback"));
    EXPECT_EQ(FilesIn(DataDir()), (std::map<std::string, std::string>{{"a.txt", "second version, longer"}}));
    // No backup is kept of the rewritten input.
    EXPECT_TRUE(FilesIn(BakDir()).empty());
    EXPECT_EQ(queue->FileCount(), 0);
}

// Two rules of one CRS type hold A.txt and a.txt, and the server refuses the second:
// its answer for one name must not be taken for the other.
TEST_F(SendEngineHttpTest, AFileRefusedUnderANameDifferingOnlyInCaseStays) {
    StartPeer().SetControl(R"({"upload": {"file_status": ["0", "1"]}})");
    // A second Amadeus rule reads "data2" and has index 1.
    AddRule("Amadeus", "data2");
    Enqueue(0, "A.txt", "upper");
    Enqueue(1, "a.txt", "lower");

    // A.txt sent, a.txt left: 1000001.
    EXPECT_EQ(engine.SendFiles(2), kMillion + 1);
    EXPECT_TRUE(FilesIn(DataDir(0)).empty());
    EXPECT_EQ(FilesIn(DataDir(1)), (std::map<std::string, std::string>{{"a.txt", "lower"}}));
    EXPECT_TRUE(NothingLostOfAnyRule());
}

// Toma and TomaIrisPlus share the code "toma": x.txt in both folders must not become
// one name twice, or the second upload would replace the first.
TEST_F(SendEngineHttpTest, TwoFilesOfOneTransferNameBothReachTheServer) {
    StartPeer();
    AddRule("Toma", "toma");
    AddRule("TomaIrisPlus", "tomairis");
    Enqueue(1, "x.txt", "from toma");
    Enqueue(2, "x.txt", "from toma iris plus");

    EXPECT_EQ(engine.SendFiles(2), 2 * kMillion);
    // Two distinct names stored.
    EXPECT_EQ(FilesIn(peer->StoreDir()).size(), 2u);
    EXPECT_TRUE(NothingLostOfAnyRule());
}

// The server shows the pinned certificate to the check and another one on the next
// connection: neither the files nor the password may go over that one.
TEST_F(SendEngineHttpTest, AConnectionShowingAnotherCertificateCarriesNothing) {
    TFilekeyPeerOptions options;
    fs::create_directories(sandbox.Path("other"));
    options.rOtherCertificate = MakeSelfSignedCertificate(sandbox.Path("other"), "other");
    StartPeer(options);
    configuration._rData.rHttpTransfer.rCheck.lValidCertOnWatchAndUpload = true;
    // The engine's check gets the first connection, the upload the second.
    peer->SetControl(R"({"other_certificate_from": 2, "close_after_answer": true})");
    Enqueue(0, "a.txt", "a");

    // Nothing sent, one left.
    EXPECT_EQ(engine.SendFiles(1), 1);
    EXPECT_EQ(CountRequests(*peer, "verify.php"), 1u);
    EXPECT_EQ(CountRequests(*peer, "upload.php"), 0u);
    EXPECT_TRUE(AnyLineHolds(Log(), "error-unknown remote certificate-"));
    EXPECT_EQ(QueuedNames(), std::set<std::string>{"a.txt"});
    EXPECT_TRUE(FilesIn(TempDir()).empty());
    EXPECT_TRUE(NothingLostOfRule());
}

TEST_F(SendEngineHttpTest, ConstructorNamesTheMissingCollaborator) {
    struct TCase {
        TConfigurationData* configuration;
        TLogData* log;
        TFileQueue* queue;
        const char* message;
    };
    const TCase cases[] = {
        {nullptr, &logData, queue.get(), "TSendEngineHTTP error: cannot create object, configuration data not defined"},
        {&configuration, nullptr, queue.get(), "TSendEngineHTTP error: cannot create object, log data not defined"},
        {&configuration, &logData, nullptr, "TSendEngineHTTP error: cannot create object, file queue not defined"}};
    for (const TCase& c : cases) {
        try {
            // Builds and destroys a temporary; reaching the next line means no exception was
            // thrown.
            TSendEngineHTTP(environment, c.configuration, c.log, c.queue);
            ADD_FAILURE() << c.message;
        } catch (const ESendEngine& error) {
            // The message must match exactly.
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// A collector holding the queue's mutex must not make a finished job roll back.
TEST_F(SendEngineHttpConcurrency, RemovingTheBatchWaitsForTheQueueMutex) {
    StartPeer();
    Enqueue(0, "a.txt", "a");
    std::promise<void> release;
    std::promise<void> held;
    // Takes the queue's named mutex, waiting up to 1000 ms. It reports through held and keeps the
    // mutex until release is set.
    std::thread holder([&] {
        TMutex mutex(mutexName);
        const bool owned = mutex.Get(1000);
        EXPECT_TRUE(owned);
        held.set_value();
        release.get_future().wait();
        // Released only if it was taken.
        if (owned) mutex.Release();
    });
    // The job starts only once the mutex is held, so its removal of the batch must wait.
    held.get_future().wait();
    auto job = std::async(std::launch::async, [&] { return engine.SendFiles(1); });
    // A backup means the upload finished and the job has reached removal.
    ASSERT_TRUE(waitFor([&] { return !NamesIn(BakDir()).empty(); }));
    // Long enough for a few attempts to fail, well inside the ten the engine makes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Lets the mutex go; the job's next attempt can then take it.
    release.set_value();
    holder.join();

    // The job still counts as sent instead of rolling back.
    EXPECT_EQ(job.get(), kMillion);
    // At least one removal attempt failed while the mutex was held.
    EXPECT_TRUE(Logged("[debug] away files 1 time(s) unsuccessful"));
    EXPECT_EQ(queue->FileCount(), 0);
    EXPECT_TRUE(NothingLostOfRule());
}
