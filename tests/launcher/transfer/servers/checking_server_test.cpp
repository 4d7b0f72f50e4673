/*
 * Checks the client that decides whether a set of patches fits an installed version.
 * CreateCheckingServer takes an address, the installed version and a MultiPatch. After Request,
 * the client fetches PatchesHistory.xdb and fires one of ok, fail, an HTTP error or a network
 * error. The fixture serves histories built by MakeHistory from a temporary folder, and Run drives
 * one client to its single outcome.
 */
#include "launcher/transfer/servers/checking_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "basic/str_proc.h"
#include "http_server/loopback_http_server.h"
#include "io/streams/data_stream.h"
#include "io/xml/xml_saver.h"
#include "launcher/transfer/http/http_recorder.h"
#include "launcher/transfer/servers/server_event_recorder.h"
#include "support/patch_history_builder.h"
#include "support/temp_dir.h"
#include "support/wide_text.h"

namespace {

using PatchTest::Bytes;
using PatchTest::MakeHistory;
using TestSupport::TempDir;
using TestSupport::Wide;
using Events = std::vector<std::string>;

// Adds the two outcomes of a check to the shared recorder; the error handlers come from
// ServerEventRecorder.
struct CheckRecorder : TransferTest::ServerEventRecorder {
  void Subscribe(ICheckingServer* server) {
    server->OkEvent.Connect<&CheckRecorder::OnOk>(this);
    server->FailEvent.Connect<&CheckRecorder::OnFail>(this);
    server->NetworkErrorEvent.Connect<&CheckRecorder::OnNetworkError>(this);
    server->HttpErrorEvent.Connect<&CheckRecorder::OnHttpError>(this);
  }
  bool OnOk() { return Note("ok"); }
  bool OnFail() { return Note("fail"); }
};

// Keeps the versions in order, duplicates included, so that a set naming one patch twice can be
// built.
Strong<MultiPatch> Patches(const std::vector<std::wstring>& versions) {
  Strong<MultiPatch> list(new MultiPatch());
  for (const std::wstring& version : versions) {
    PatchFileInfo patch;
    patch.version = version.c_str();
    list->AddFile(patch);
  }
  return list;
}

class CheckingServerTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start(root_.Path())); }

  void ServeHistory(const std::string& bytes) { root_.Write("patch/PatchesHistory.xdb", bytes); }

  // Port 0 means the fixture's server; any other port lets Run aim at one where nobody listens.
  ServerAddress Address(uint16_t port = 0) const {
    ServerAddress address;
    address.host = "127.0.0.1";
    address.pathPrefix = "/patch/";
    address.port = port ? port : server_.Port();
    address.timeout = 30000;
    return address;
  }

  // One request to its end; the events it fired.
  Events Run(const wchar_t* installed, const MultiPatch* list, uint16_t port = 0) {
    Strong<ICheckingServer> client = CreateCheckingServer(Address(port), installed, list);
    EXPECT_TRUE(client);
    // A refused factory yields no events, which fails the caller's comparison.
    if (!client) return {};
    Strong<CheckRecorder> recorder(new CheckRecorder());
    recorder->Subscribe(client.Get());
    EXPECT_TRUE(client->Request());
    EXPECT_TRUE(TransferTest::PollUntil(client.Get(), [&] { return !recorder->events.empty(); }));
    for (int i = 0; i < 20; ++i) client->Poll(0);  // nothing may follow the one outcome
    return recorder->events;
  }

  TempDir root_;
  LoopbackHttpServer server_;
};

// 1.0 -> 1.1 -> 1.2 is cheaper (2) than 1.0 -> 1.2 (5): the server's best patch out of 1.0
// leads to 1.1.
TEST_F(CheckingServerTest, SetMustTakeTheServersBestPatches) {
  // Each version lists its patches as a target and a cost. The dearer patch comes first under 1.0,
  // so the choice goes by cost and not by order.
  ServeHistory(Bytes(
      MakeHistory({{L"1.0", {{L"1.2", 5}, {L"1.1", 1}}}, {L"1.1", {{L"1.2", 1}}}, {L"1.2", {}}})
          .Get()));
  // A set passes when it follows the server's chain from the installed version, either as a prefix
  // of the chain or to its end. A skipped step, an older target, a repeated patch, an unknown
  // start or a step past the newest version fails.
  struct Case {
    const wchar_t* installed;
    std::vector<std::wstring> patches;
    const char* outcome;
  } cases[] = {
      {L"1.0", {L"1.1"}, "ok"},           {L"1.0", {L"1.1", L"1.2"}, "ok"},
      {L"1.1", {L"1.2"}, "ok"},           {L"1.0", {L"1.2"}, "fail"},  // skips the server's choice
      {L"1.1", {L"1.0"}, "fail"},                                      // older
      {L"1.0", {L"1.1", L"1.1"}, "fail"},                              // a patch twice
      {L"0.9", {L"1.1"}, "fail"},                                      // unknown to the history
      {L"1.2", {L"1.3"}, "fail"},                                      // the newest has no patch
  };
  for (const Case& c : cases) {
    // The trace names each case by its index in the table.
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    EXPECT_EQ(Run(c.installed, Patches(c.patches).Get()), (Events{c.outcome}));
  }
  // However many cases ran, every request was for the history alone, made over HTTP/1.0.
  for (const std::string& request : server_.Received()) {
    EXPECT_EQ(request.rfind("GET /patch/PatchesHistory.xdb HTTP/1.0\r\n", 0), 0u) << request;
  }
}

TEST_F(CheckingServerTest, FailuresAreReportedWithTheirCodes) {
  Strong<MultiPatch> list = Patches({L"1.1"});
  // No history on the server.
  EXPECT_EQ(Run(L"1.0", list.Get()), (Events{"http:-4"}));

  // Text that parses as no document at all gives -3.
  ServeHistory("no document at all");
  EXPECT_EQ(Run(L"1.0", list.Get()), (Events{"http:-3"}));

  // A history lacking one of its three file names is unreadable, whatever its versions say.
  Strong<PatchesTree> history = MakeHistory({{L"1.0", {{L"1.1", 1}}}, {L"1.1", {}}});
  history->repairInstallerFile = L"";
  ServeHistory(Bytes(history.Get()));
  EXPECT_EQ(Run(L"1.0", list.Get()), (Events{"http:-3"}));

  // The script answers in place of the files on disk, so the client sees a 500, which gives -5.
  server_.SetScript({LoopbackHttpServer::Send("HTTP/1.0 500 Internal Server Error\r\n\r\n")});
  EXPECT_EQ(Run(L"1.0", list.Get()), (Events{"http:-5"}));

  // Nobody listens on a port whose server has gone.
  LoopbackHttpServer gone;
  ASSERT_TRUE(gone.Start(root_.Path()));
  uint16_t port = gone.Port();
  // Stopping the server frees its port, so connecting to it is refused, and the client reports
  // network error 8.
  gone.Stop();
  EXPECT_EQ(Run(L"1.0", list.Get(), port), (Events{"network:8"}));
}

TEST_F(CheckingServerTest, FactoryRefusesWhatCannotBeChecked) {
  Strong<MultiPatch> empty(new MultiPatch());
  // These are refused before any request: an empty installed version, no list, or a list without
  // patches.
  EXPECT_FALSE(CreateCheckingServer(Address(), L"", Patches({L"1.1"}).Get()));
  EXPECT_FALSE(CreateCheckingServer(Address(), L"1.0", nullptr));
  EXPECT_FALSE(CreateCheckingServer(Address(), L"1.0", empty.Get()));
  EXPECT_TRUE(CreateCheckingServer(Address(), L"1.0", Patches({L"1.1"}).Get()));
}

// The initial check's way: the set a command document left on disk, checked on the server.
TEST_F(CheckingServerTest, SetReadFromDiskIsChecked) {
  ServeHistory(
      Bytes(MakeHistory({{L"1.0", {{L"1.1", 1}}}, {L"1.1", {{L"1.2", 1}}}, {L"1.2", {}}}).Get()));
  Strong<MultiPatch> written = Patches({L"1.1", L"1.2"});
  Strong<CMemoryStream> bytes(new CMemoryStream());
  {
    // The writer lives in its own scope, so it is released after Finish and before the stream's
    // bytes are copied out.
    CObjectRef<IXmlSaver> writer(CreateXmlSaver(bytes.Get(), IXmlSaver::kWrite, ""));
    WriteMultiPatch(writer.Get(), written.Get());
    ASSERT_TRUE(writer->Finish());
  }
  std::string path =
      root_.Write("patches/patching.cmd",
                  std::string(reinterpret_cast<const char*>(bytes->Begin()), bytes->GetSize()));
  // LoadMultiPatch reads the set back from the file, as the initial check would.
  Strong<MultiPatch> read = LoadMultiPatch(Wide(path));
  ASSERT_TRUE(read);
  EXPECT_EQ(Run(L"1.0", read.Get()), (Events{"ok"}));
  // The same set fails from 1.1, since its first patch is not newer than 1.1.
  EXPECT_EQ(Run(L"1.1", read.Get()), (Events{"fail"}));

  // The older text list names its one patch after its data file.
  path = root_.Write("patches/list.txt", "  \"p/1.1\" \"p/game.version\"");
  read = LoadMultiPatch(Wide(path));
  ASSERT_TRUE(read);
  EXPECT_EQ(Run(L"1.0", read.Get()), (Events{"ok"}));
}

}  // namespace
