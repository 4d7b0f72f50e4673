/*
 * Checks the patch server client. After Request it fetches CurrentVersion.xdb. When the installed
 * version differs, or a coming update must be probed, it also fetches PatchesHistory.xdb and the
 * torrent file of each patch on the chain, and it may fetch a server list into the personal
 * folder. It fires one outcome (patches, no update, launcher outdated, a network error or an HTTP
 * error) and writes what it learns through the pointers of PatchServerContext. Two globals,
 * prepatch_ready and chnSrvlistUrl, also steer it, so the fixture clears them after each test.
 */
#include "launcher/transfer/servers/patch_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "basic/global_var.h"
#include "http_server/loopback_http_server.h"
#include "launcher/transfer/servers/server_event_recorder.h"
#include "support/patch_history_builder.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/warnings.h"
#include "support/wide_text.h"

namespace {

using PatchTest::Bytes;
using PatchTest::CompareDotted;
using PatchTest::CurrentVersionBytes;
using PatchTest::MakeHistory;
using TestSupport::Utf8;
using Server = LoopbackHttpServer;
using Events = std::vector<std::string>;

// Records the chain from a PatchesEvent: one "name|file|kind" line and one torrent body per patch,
// plus the patches themselves.
struct PatchRecorder : TransferTest::ServerEventRecorder {
  std::vector<std::string> names;   // of the patches, in order
  std::vector<std::string> bodies;  // their torrent files
  Strong<PatchInfos> patches;

  void Subscribe(IPatchServer* server) {
    server->PatchesEvent.Connect<&PatchRecorder::OnPatches>(this);
    server->NoUpdateEvent.Connect<&PatchRecorder::OnNoUpdate>(this);
    server->LauncherOutdatedEvent.Connect<&PatchRecorder::OnOutdated>(this);
    server->NetworkErrorEvent.Connect<&PatchRecorder::OnNetworkError>(this);
    server->HttpErrorEvent.Connect<&PatchRecorder::OnHttpError>(this);
  }
  bool OnPatches(PatchesArg arg) {
    const PatchesAnswer& answer = FromArg(arg);
    patches = answer.patches;
    // The answer's oldVersion flag picks "old" or "new".
    Note(std::string("patches:") + (answer.oldVersion ? "old" : "new"));
    for (const Strong<PatchInfo>& info : answer.patches->items) {
      names.push_back(Utf8(info->name) + "|" + Utf8(info->file) + "|" + std::to_string(info->kind));
      // The body is copied with its size, so NUL bytes inside it survive.
      bodies.emplace_back(reinterpret_cast<const char*>(info->body.data()), info->body.size());
    }
    return true;
  }
  bool OnNoUpdate() { return Note("noupdate"); }
  bool OnOutdated() { return Note("outdated"); }
};

class PatchServerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start(root_.Path()));
    // Every context field points at a fixture member, so a test sets the flags before Run and
    // reads what the client wrote afterwards.
    context_.futureUpdate = &futureUpdate_;
    context_.futurePatchKnown = &futurePatchKnown_;
    context_.prepatchVersion = &prepatchVersion_;
    context_.currentVersion = &currentVersion_;
    context_.localeFlag = &localeFlag_;
    context_.localeUrl = &localeUrl_;
    context_.compare = CompareDotted;
    context_.personalFolder = (personal_ / "Personal").c_str();
  }
  void TearDown() override {
    // The globals live in GlobalRegistrator::Instance() and would otherwise carry over into later
    // tests.
    SetGlobal("prepatch_ready", "");
    SetGlobal("chnSrvlistUrl", "");
  }

  static void SetGlobal(const char* name, const char* value) {
    GlobalRegistrator::Instance().SetValueByName(name, GlobalValue(value));
  }

  void Serve(const std::string& name, const std::string& bytes) {
    root_.Write("patch/" + name, bytes);
  }
  void ServeCurrent(const wchar_t* game, const wchar_t* prepatch = L"") {
    Serve("CurrentVersion.xdb", CurrentVersionBytes(game, prepatch));
  }
  void ServeHistory(Strong<PatchesTree> history) {
    Serve("PatchesHistory.xdb", Bytes(history.Get()));
  }

  ServerAddress Address(uint32_t timeout = 30000) const {
    ServerAddress address;
    address.host = "127.0.0.1";
    address.pathPrefix = "/patch/";
    address.port = server_.Port();
    address.timeout = timeout;
    return address;
  }

  // Runs one request to its end, polling with `elapsedMs` each time; the recorder's events.
  Events Run(const wchar_t* installed, uint32_t timeout = 30000, int64_t elapsedMs = 0) {
    // Each Run gets a fresh client and recorder, so names and bodies hold only the last Run. The
    // requests recorded on the server keep adding up across Runs.
    Strong<IPatchServer> client = CreatePatchServer(Address(timeout), installed, context_);
    EXPECT_TRUE(client);
    if (!client) return {};
    recorder_ = new PatchRecorder();
    recorder_->Subscribe(client.Get());
    EXPECT_TRUE(client->Request());
    // Each poll passes elapsedMs, so a non-zero value lets a held request reach its time-out. The
    // wait's result is not checked here; an empty list fails the caller's comparison instead.
    TestSupport::WaitUntil([&] { return !recorder_->events.empty(); }, std::chrono::seconds(10),
                           [&] { client->Poll(elapsedMs); });
    // Nothing else may follow the one outcome.
    for (int i = 0; i < 20; ++i) client->Poll(elapsedMs);
    return recorder_->events;
  }

  // The paths requested, in order.
  std::vector<std::string> Requested() const {
    std::vector<std::string> paths;
    for (const std::string& request : server_.Received()) {
      // The path is the text between the first two spaces, so "GET /patch/a.xdb HTTP/1.0" gives
      // "/patch/a.xdb".
      size_t begin = request.find(' ') + 1;
      paths.push_back(request.substr(begin, request.find(' ', begin) - begin));
    }
    return paths;
  }

  TestSupport::TempDir root_;
  TestSupport::TempDir personal_;
  Server server_;
  uint8_t futureUpdate_ = 0;
  uint8_t futurePatchKnown_ = 0;
  nstl::string prepatchVersion_;
  nstl::string currentVersion_;
  uint8_t localeFlag_ = 0;
  nstl::string localeUrl_;
  PatchServerContext context_;
  Strong<PatchRecorder> recorder_;
};

TEST_F(PatchServerTest, CurrentGameFetchesNoHistory) {
  ServeCurrent(L"1.0");
  EXPECT_EQ(Run(L"1.0"), (Events{"noupdate"}));
  // A matching version ends after the first document, and the server's version is copied into the
  // context.
  EXPECT_EQ(Requested(), (std::vector<std::string>{"/patch/CurrentVersion.xdb"}));
  EXPECT_STREQ(currentVersion_.c_str(), "1.0");

  // Byte for byte: "1.0.0" is the same version, but not the same text.
  Serve("PatchesHistory.xdb", Bytes(MakeHistory({{L"1.0", {}}}).Get()));
  // The history is served only so the chain search has something to miss: 1.0.0 is not in it,
  // which gives -2.
  EXPECT_EQ(Run(L"1.0.0"), (Events{"http:-2"}));
}

TEST_F(PatchServerTest, AnotherLauncherVersionIsReportedAlone) {
  // When the answer names another launcher version, only the outdated event fires and no further
  // file is fetched, even with the locale flag set.
  Serve("CurrentVersion.xdb", CurrentVersionBytes(L"1.0", L"", L"2.5"));
  localeFlag_ = 1;
  EXPECT_EQ(Run(L"1.0"), (Events{"outdated"}));
  EXPECT_EQ(Requested().size(), 1u);
}

TEST_F(PatchServerTest, ChainOfSeveralPatchesIsFetchedInOrder) {
  ServeCurrent(L"1.3");
  // From 1.0, the steps through 1.1 and 1.2 cost 3, against 10 for the direct patch, so the chain
  // has three patches. The last one names its own torrent file; the others default to
  // p<version>.torrent.
  Strong<PatchesTree> history = MakeHistory({{L"1.0", {{L"1.1", 1}, {L"1.3", 10}}},
                                             {L"1.1", {{L"1.2", 1}}},
                                             {L"1.2", {{L"1.3", 1, 0, L"sub/last.torrent"}}},
                                             {L"1.3", {{L"1.4", 1}}},
                                             {L"1.4", {}}});
  // Installed 1.0 is not newer than oldVersionNumber, so the answer comes as old.
  history->oldVersionNumber = L"1.0";
  ServeHistory(history);
  Serve("p1.1.torrent", "first");
  Serve("p1.2.torrent", "second");
  Serve("sub/last.torrent", std::string("th\0rd", 5));
  EXPECT_EQ(Run(L"1.0"), (Events{"patches:old"}));
  EXPECT_EQ(recorder_->names, (std::vector<std::string>{"1.1|p1.1.torrent|1", "1.2|p1.2.torrent|1",
                                                        "1.3|sub/last.torrent|1"}));
  // The third body keeps its NUL byte: it is five bytes long, not two.
  EXPECT_EQ(recorder_->bodies,
            (std::vector<std::string>{"first", "second", std::string("th\0rd", 5)}));
  // The history is fetched once, then each torrent file in chain order.
  EXPECT_EQ(Requested(),
            (std::vector<std::string>{"/patch/CurrentVersion.xdb", "/patch/PatchesHistory.xdb",
                                      "/patch/p1.1.torrent", "/patch/p1.2.torrent",
                                      "/patch/sub/last.torrent"}));

  // A future update goes past the server's version; 1.1 is newer than oldVersionNumber.
  futureUpdate_ = 1;
  // The chain now runs past the server's 1.3 to 1.4: from 1.1 it goes to 1.2, 1.3 and 1.4, three
  // patches.
  Serve("p1.4.torrent", "fourth");
  EXPECT_EQ(Run(L"1.1"), (Events{"patches:new"}));
  EXPECT_EQ(recorder_->names.size(), 3u);
  EXPECT_EQ(recorder_->names.back(), "1.4|p1.4.torrent|1");
}

TEST_F(PatchServerTest, CurrentGameLearnsTheComingUpdate) {
  // The installed version equals the server's game version, but the named prepatch 1.5 is probed.
  // The history has a chain from 1.3 to 1.5, so the client records 1.5 and sets futurePatchKnown.
  ServeCurrent(L"1.3", L"1.5");
  ServeHistory(MakeHistory({{L"1.3", {{L"1.4", 1}}}, {L"1.4", {{L"1.5", 1}}}, {L"1.5", {}}}));
  EXPECT_EQ(Run(L"1.3"), (Events{"noupdate"}));
  EXPECT_STREQ(prepatchVersion_.c_str(), "1.5");
  EXPECT_EQ(futurePatchKnown_, 1);
  EXPECT_EQ(Requested().size(), 2u);  // no torrent file while probing

  // Once that prepatch is downloaded, the history is not asked again.
  SetGlobal("prepatch_ready", "1.5");
  futurePatchKnown_ = 0;
  EXPECT_EQ(Run(L"1.3"), (Events{"noupdate"}));
  EXPECT_EQ(futurePatchKnown_, 0);
  EXPECT_EQ(Requested().size(), 3u);
}

TEST_F(PatchServerTest, ErrorsWhileProbingEndWithoutAnError) {
  // The three runs fail the probe in turn: with a 404, with a non-document, and with a history
  // whose only chain to 1.5 starts at 1.0.
  ServeCurrent(L"1.3", L"1.5");
  EXPECT_EQ(Run(L"1.3"), (Events{"noupdate"}));  // the history is missing: 404
  Serve("PatchesHistory.xdb", "not a document");
  EXPECT_EQ(Run(L"1.3"), (Events{"noupdate"}));
  ServeHistory(MakeHistory({{L"1.0", {{L"1.5", 1}}}, {L"1.5", {}}}));
  EXPECT_EQ(Run(L"1.3"), (Events{"noupdate"}));  // no chain from 1.3
  EXPECT_EQ(futurePatchKnown_, 0);
}

TEST_F(PatchServerTest, FailuresReportTheirCodes) {
  struct Case {
    const char* what;
    const wchar_t* installed;
    std::string current;
    std::string history;
    Events expected;
  };
  // Every case serves the same current version, 1.2; only the installed version and the history
  // change.
  std::string current = CurrentVersionBytes(L"1.2");
  std::string good =
      Bytes(MakeHistory({{L"1.0", {{L"1.1", 1}}}, {L"1.1", {{L"1.2", 1}}}, {L"1.2", {}}}).Get());
  // Clearing the repair installer name makes an otherwise valid history unreadable, giving -3.
  Strong<PatchesTree> noInstaller = MakeHistory({{L"1.0", {{L"1.2", 1}}}, {L"1.2", {}}});
  noInstaller->repairInstallerFile = L"";
  // 1.0 is listed twice, and its patch to 1.1 leads back to 1.0, so no chain reaches 1.2; this
  // gives -2.
  std::string cyclic = Bytes(
      MakeHistory(
          {{L"1.0", {{L"1.1", 1}}}, {L"1.1", {{L"1.0", 1}}}, {L"1.0", {{L"1.1", 1}}}, {L"1.2", {}}})
          .Get());
  // A torrent path that climbs out of the patch folder is refused as unreadable, with -3.
  std::string unsafe =
      Bytes(MakeHistory({{L"1.0", {{L"1.2", 1, 0, L"../../etc/x.torrent"}}}, {L"1.2", {}}}).Get());
  // 1.0 reaches 1.2, whose only patch goes back down to 1.1.
  std::string descending =
      Bytes(MakeHistory({{L"1.0", {{L"1.2", 1}}}, {L"1.2", {{L"1.1", 1}}}, {L"1.1", {}}}).Get());
  // As the cases show, -2 marks a version or chain that cannot be used, -3 a document that cannot
  // be read or that holds an unsafe name, and -4 a missing file. The last case serves the good
  // history with no torrent files on disk.
  const Case cases[] = {
      {"unknown installed version", L"0.9", current, good, {"http:-2"}},
      {"empty history", L"1.0", current, Bytes(MakeHistory({}).Get()), {"http:-2"}},
      {"history without a repair installer",
       L"1.0",
       current,
       Bytes(noInstaller.Get()),
       {"http:-3"}},
      {"unreadable current version", L"1.0", "garbage", good, {"http:-3"}},
      {"unreadable history", L"1.0", current, "<<<", {"http:-3"}},
      {"cyclic history", L"1.0", current, cyclic, {"http:-2"}},
      {"chain that does not rise", L"1.0", current, descending, {"http:-2"}},
      {"torrent name leaving the folder", L"1.0", current, unsafe, {"http:-3"}},
      {"missing torrent file", L"1.0", current, good, {"http:-4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are rewritten before each case, so no case sees the previous case's documents.
    Serve("CurrentVersion.xdb", c.current);
    Serve("PatchesHistory.xdb", c.history);
    EXPECT_EQ(Run(c.installed), c.expected);
  }
}

TEST_F(PatchServerTest, HttpAndNetworkErrorsAreRelayed) {
  // A 500 gives -5 and a 302 gives -1. Hold, with a time-out of 50 and 20 reported per poll, ends
  // in network error 9. An endless body sent in 64 KiB pieces ends in network error 3.
  server_.SetScript({Server::Send("HTTP/1.0 500 Oops\r\n\r\n")});
  EXPECT_EQ(Run(L"1.0"), (Events{"http:-5"}));
  server_.SetScript({Server::Send("HTTP/1.1 302 Moved\r\n\r\n")});
  EXPECT_EQ(Run(L"1.0"), (Events{"http:-1"}));
  server_.SetScript({Server::Hold()});
  EXPECT_EQ(Run(L"1.0", 50, 20), (Events{"network:9"}));
  server_.SetScript(
      {Server::Send("HTTP/1.0 200 OK\r\n\r\n"), Server::Endless(std::string(64 * 1024, 'x'))});
  EXPECT_EQ(Run(L"1.0"), (Events{"network:3"}));  // above the body cap
}

// "CurrentVersion.xdb" is at most 64 KiB: an answer that announces more is refused from its
// head, before a byte of its body is read, not read on up to the history's 40 MiB.
TEST_F(PatchServerTest, ADocumentAnnouncedAboveItsOwnSizeIsRefusedFromItsHead) {
  struct Case {
    uint32_t announced;
    Events events;
  };
  // One byte over the limit can only be refused from the head, since Hold sends no body and an
  // elapsed 0 never reaches a time-out.
  const Case cases[] = {
      {DocumentLimits::kCurrentVersion + 1, {"network:3"}},
      // Its own size still comes whole, and is then read (this one is no document).
      {DocumentLimits::kCurrentVersion, {"http:-3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    const std::string head =
        "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(c.announced) + "\r\n\r\n";
    if (c.announced > DocumentLimits::kCurrentVersion) {
      server_.SetScript({Server::Send(head), Server::Hold()});
    } else {
      // The exact limit is sent whole as 'x' bytes, and fails only when it is read as a document.
      server_.SetScript({Server::Send(head + std::string(c.announced, 'x'))});
    }
    TestSupport::WarningCapture capture;
    EXPECT_EQ(Run(L"1.0"), c.events);
    const std::string warnings = capture.Finish();
    if (c.events[0] == "network:3") {
      // The expected text is fixed, so it matches only while kCurrentVersion is 65536.
      EXPECT_NE(warnings.find("the answer announces 65537 bytes, above the 65536-byte limit of "
                              "this document"),
                std::string::npos)
          << warnings;
    }
  }
}

TEST_F(PatchServerTest, ServerListIsSavedInPersonal) {
  ServeCurrent(L"1.0");
  root_.Write("lists/srv.xml", "<servers/>");
  localeFlag_ = 1;
  // With the locale flag set, the client fetches the list at this URL after CurrentVersion.xdb and
  // saves it as srvlist.xml under the personal folder.
  SetGlobal("chnSrvlistUrl",
            ("http://127.0.0.1:" + std::to_string(server_.Port()) + "/lists/srv.xml").c_str());
  EXPECT_EQ(Run(L"1.0"), (Events{"noupdate"}));
  EXPECT_EQ(Requested().back(), "/lists/srv.xml");
  std::string saved = personal_ / "Personal/srvlist.xml";
  EXPECT_EQ(TestSupport::TempDir::Read(saved), "<servers/>");

  // The locale's own URL when the variable is empty; an existing list is replaced.
  SetGlobal("chnSrvlistUrl", "");
  root_.Write("lists/other.xml", "");
  localeUrl_ = ("x://127.0.0.1:" + std::to_string(server_.Port()) + "/lists/other.xml").c_str();
  EXPECT_EQ(Run(L"1.0"), (Events{"noupdate"}));
  EXPECT_EQ(Requested().back(), "/lists/other.xml");
  EXPECT_EQ(TestSupport::TempDir::Read(saved), "");

  // A future update never asks for the list.
  futureUpdate_ = 1;
  size_t before = Requested().size();
  EXPECT_EQ(Run(L"1.0"), (Events{"noupdate"}));
  // With a future update set, only CurrentVersion.xdb is fetched.
  EXPECT_EQ(Requested().size(), before + 1);

  // The list's own errors are reported: probing ends before it is fetched.
  futureUpdate_ = 0;
  // A missing list answers 404, which is relayed as http:-4.
  localeUrl_ = ("x://127.0.0.1:" + std::to_string(server_.Port()) + "/lists/none.xml").c_str();
  EXPECT_EQ(Run(L"1.0"), (Events{"http:-4"}));
}

// A server list cut off mid-download, or longer than announced, never replaces the saved one.
TEST_F(PatchServerTest, AServerListOtherThanItsAnnouncedLengthIsNotSaved) {
  ServeCurrent(L"1.0");
  std::string saved = personal_.Write("Personal/srvlist.xml", "<servers>old</servers>");
  localeFlag_ = 1;
  for (long announced : {4000L, 1000L}) {
    SCOPED_TRACE(announced);
    // A separate server answers the list, so the fixture's server still serves CurrentVersion.xdb.
    // Each pass sends 2000 bytes against 4000 or 1000 announced.
    LoopbackHttpServer lists;
    ASSERT_TRUE(lists.Start(root_.Path()));
    lists.SetScript({LoopbackHttpServer::Send(
        "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n" +
        std::string(2000, 's'))});
    SetGlobal("chnSrvlistUrl",
              ("http://127.0.0.1:" + std::to_string(lists.Port()) + "/srv.xml").c_str());
    EXPECT_EQ(Run(L"1.0"), (Events{"network:3"}));
    EXPECT_EQ(TestSupport::TempDir::Read(saved), "<servers>old</servers>");
  }
}

TEST_F(PatchServerTest, UnwritablePersonalStillEndsTheRequest) {
  ServeCurrent(L"1.0");
  root_.Write("lists/srv.xml", "<servers/>");
  // A file standing where the Personal folder should be makes the save fail; the request still
  // ends, and the file is left as it was.
  personal_.Write("Personal", "a file, not a folder");
  localeFlag_ = 1;
  localeUrl_ = ("http://127.0.0.1:" + std::to_string(server_.Port()) + "/lists/srv.xml").c_str();
  EXPECT_EQ(Run(L"1.0"), (Events{"noupdate"}));
  EXPECT_EQ(TestSupport::TempDir::Read(personal_ / "Personal"), "a file, not a folder");
}

TEST(ServerListUrlTest, SplitsHostPortAndPath) {
  // Ports follow C number prefixes: 0x50 is 80 and 010 is 8, and with no port the default is 80.
  // The host is taken after the first "//" and the path ends at the next "//", so "a//h/p//q"
  // gives h and /p. With no slash after the host, or no "//" at all, host and path come out empty,
  // yet the parse succeeds. A port above 65535, or one that is not a number, fails.
  const struct {
    const char* url;
    bool ok;
    const char* host;
    uint16_t port;
    const char* path;
  } cases[] = {
      {"http://lists.example:8080/srv.xml", true, "lists.example", 8080, "/srv.xml"},
      {"http://lists.example/a/srv.xml", true, "lists.example", 80, "/a/srv.xml"},
      {"http://h:0x50/x", true, "h", 80, "/x"},
      {"http://h:010/x", true, "h", 8, "/x"},
      {"http://lists.example", true, "", 80, ""},
      {"no scheme/x", true, "", 80, ""},
      {"a//h/p//q", true, "h", 80, "/p"},
      {"http://h:99999/x", false, "h", 80, "/x"},
      {"http://h:port/x", false, "h", 80, "/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ServerListUrl url;
    EXPECT_EQ(ParseServerListUrl(c.url, &url), c.ok);
    // A failed parse is checked only for its result.
    if (!c.ok) continue;
    EXPECT_STREQ(url.host.c_str(), c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_STREQ(url.path.c_str(), c.path);
  }
}

TEST(PatchServerFactoryTest, RefusesAnEmptyVersionOrAMissingContext) {
  uint8_t flag = 0;
  nstl::string text;
  PatchServerContext context;
  // The factory refuses a context with nothing set, and one with every pointer but no compare
  // function. It accepts the context once compare is set, but still refuses an empty installed
  // version.
  EXPECT_FALSE(CreatePatchServer(ServerAddress(), L"1.0", context));
  context.futureUpdate = &flag;
  context.futurePatchKnown = &flag;
  context.prepatchVersion = &text;
  context.currentVersion = &text;
  context.localeFlag = &flag;
  context.localeUrl = &text;
  EXPECT_FALSE(CreatePatchServer(ServerAddress(), L"1.0", context));
  context.compare = CompareDotted;
  EXPECT_TRUE(CreatePatchServer(ServerAddress(), L"1.0", context));
  EXPECT_FALSE(CreatePatchServer(ServerAddress(), L"", context));
}

}  // namespace
