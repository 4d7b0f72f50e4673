/*
 * Checks that DownloadViewOnProgress turns one progress record, plus a total split into 32-bit
 * halves, into a single "Downloader.OnProgress" page call with six decimal arguments. It also
 * checks that the rebuilt 64-bit total reaches the view's OnAfterProgress hook.
 */
#include <gtest/gtest.h>

#include "launcher/flow/core/http_handler_functor.h"
#include "launcher/flow/harness/flow_harness.h"

namespace {

using namespace FlowTest;

class ProgressView : public Downloading::IDownloadView {
 public:
  explicit ProgressView(IMainWindow* window)
      : IHttpHandlerView(window, TimerId::kPatchesDownload) {}
  void OnAfterProgress(const Downloading::ProgressRecord& record, uint64_t total) override {
    seenTotal = total;
    // Finished means the downloaded count, rebuilt from word 2 (low half) and word 3 (high half),
    // equals the total passed in.
    finished = (uint64_t{record.words[2]} | uint64_t{record.words[3]} << 32) == total;
  }
  uint64_t seenTotal = 0;
  bool finished = false;
};

TEST(DownloadViewOnProgressTest, PassesSixWholeDecimalNumbers) {
  FakeMainWindow window;
  Strong<ProgressView> view(new ProgressView(&window));
  Downloading::ProgressRecord record;
  const uint64_t downloaded = 5000000000ull;
  record.words[0] = 99;
  record.words[2] = static_cast<uint32_t>(downloaded);
  record.words[3] = static_cast<uint32_t>(downloaded >> 32);
  record.words[4] = static_cast<uint32_t>(-1);  // a rate below zero stays signed
  record.words[5] = 4000000000u;
  const int64_t upload = -2;
  record.words[6] = static_cast<uint32_t>(static_cast<uint64_t>(upload));
  record.words[7] = static_cast<uint32_t>(static_cast<uint64_t>(upload) >> 32);
  const uint64_t total = 6000000000ull;
  Downloading::DownloadViewOnProgress(view.Get(), record, static_cast<uint32_t>(total),
                                      static_cast<uint32_t>(total >> 32));

  ASSERT_EQ(window.Page().Calls().size(), 1u);
  EXPECT_EQ(window.Page().Last()->name, "Downloader.OnProgress");
  // Argument order traced from the record: word 0, the downloaded count from words 2-3, the total,
  // word 4 read as signed 32-bit, words 6-7 read as signed 64-bit, then word 5 read as unsigned.
  EXPECT_EQ(window.Page().Last()->args,
            (std::vector<std::string>{"99", "5000000000", "6000000000", "-1", "-2", "4000000000"}));
  EXPECT_EQ(view->seenTotal, total);
  EXPECT_FALSE(view->finished);

  // Passing the downloaded count as the total makes the two equal, so the hook now reports
  // finished.
  Downloading::DownloadViewOnProgress(view.Get(), record, static_cast<uint32_t>(downloaded),
                                      static_cast<uint32_t>(downloaded >> 32));
  EXPECT_TRUE(view->finished);
}

}  // namespace
