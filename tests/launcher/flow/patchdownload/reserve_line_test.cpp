// The reserve against a line, through the real session: the test's server is the line (it sends
// at the line's rate at most, as a throttled connection carries bytes) and counts what it sends
// in each second of the test's own clock. libtorrent holds peers on this machine to no limit
// unless told, so this session is told, as a web seed out on the network is held.
//
// The server also keeps to a real line's window: it sends only while the download holds little
// unread, so what it has sent has reached the download (on loopback the system would otherwise
// let a slow reader's buffer grow to megabytes, all counted as sent long before it was taken).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <string>
#include <vector>

#include "http_server/loopback_http_server.h"
#include "launcher/flow/torrentdownload/download_test_support.h"
#include "support/wait_until.h"

namespace {

using namespace DownloadTest;
using Steady = std::chrono::steady_clock;

Strong<ITorrentSession> MakeLimitedLoopbackSession(const TorrentSessionSettings& asked,
                                                   const nstl::wstring& folder,
                                                   int32_t uploadLimit) {
  TorrentSessionSettings settings = asked;
  settings.portFirst = 0;
  settings.portLast = 0;
  settings.listenInterface = "127.0.0.1";
  settings.discovery = false;
  settings.ignoreLimitsOnLocalNetwork = false;
  settings.webSeeds.clear();
  settings.webSeeds.push_back(nstl::string(LoopbackWebSeed().c_str()));
  return TorrentSession::Create(settings, folder, uploadLimit);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class ReserveLineTest : public DownloadFixture {
 protected:
  static constexpr double kKiB = 1024.0;

  void SetUp() override {
    DownloadFixture::SetUp();
    // Larger than the test downloads; sparse, so it costs no disk until read.
    dir_.Write("seed/line/game.version", "1.1");
    std::string payload = dir_ / "seed/line/payload.bin";
    int fd = ::open(payload.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 192LL << 20), 0);
    ::close(fd);
    ASSERT_TRUE(server_.Start(dir_ / "seed"));
    LoopbackWebSeed() = "http://127.0.0.1:" + std::to_string(server_.Port()) + "/";
    previousFactory_ = TorrentsBased::SetSessionFactory(&MakeLimitedLoopbackSession);
  }
  void TearDown() override {
    functor_.Reset();
    TorrentsBased::SetSessionFactory(previousFactory_);
    server_.Stop();
    DownloadFixture::TearDown();
  }

  std::string Torrent() {
    lt::file_storage files;
    lt::add_files(files, dir_ / "seed/line");
    lt::create_torrent creator(files, 0, lt::create_torrent::v1_only);
    lt::set_piece_hashes(creator, dir_ / "seed");
    std::string bytes;
    lt::bencode(std::back_inserter(bytes), creator.generate());
    return bytes;
  }

  void SetLine(double kib) { server_.SetLineRate(static_cast<uint64_t>(kib * kKiB)); }

  // The step's timer runs on the test's clock, so its ticks are seconds of the line's time; the
  // server's count is taken at every whole second.
  void Drive() {
    Steady::time_point now = Steady::now();
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
    if (ms > driven_) {
      Advance(ms - driven_);
      driven_ = ms;
    }
    if (now - mark_ >= std::chrono::seconds(1)) {
      uint64_t sent = server_.BytesSent();
      double seconds = std::chrono::duration<double>(now - mark_).count();
      series_.push_back(static_cast<double>(sent - markBytes_) / kKiB / seconds);
      mark_ = now;
      markBytes_ = sent;
    }
  }
  // Runs the download until the series has `seconds` entries.
  bool RunTo(size_t seconds) {
    return TestSupport::WaitUntil([&] { return series_.size() >= seconds; },
                                  std::chrono::seconds(seconds + 60), [&] { Drive(); },
                                  std::chrono::milliseconds(5));
  }

  bool StartDownload(float reserve) {
    *GetRequestedChannel() = reserve;
    Strong<PatchesDownloadView> view(new PatchesDownloadView(&window_));
    functor_ = PatchesDownloadFunctor::Create(view, params_,
                                              MakePatches({{"1.1", "line.torrent"}}, {Torrent()}));
    start_ = mark_ = Steady::now();
    markBytes_ = server_.BytesSent();
    return functor_ && functor_->Start(true);
  }

  std::vector<double> Seconds(size_t from, size_t to) const {
    return std::vector<double>(series_.begin() + static_cast<long>(from),
                               series_.begin() + static_cast<long>(to));
  }
  std::string Log() const { return TestSupport::TempDir::Read(dir_ / "launcher-downloader.log"); }
  std::string Series() const {
    std::string text;
    for (size_t i = 0; i < series_.size(); ++i) {
      char item[32];
      std::snprintf(item, sizeof item, "%s%zu:%.0f", i ? " " : "", i + 1, series_[i]);
      text += item;
    }
    return text;
  }
  // Seconds [from, to) hold `target` KiB/s: the median within 15%, no second above it by more
  // than 25% nor below half of it.
  void ExpectHeldAt(size_t from, size_t to, double target, const char* what) {
    std::vector<double> window = Seconds(from, to);
    SCOPED_TRACE(what);
    double median = Median(window);
    EXPECT_NEAR(median, target, target * 0.15) << "seconds " << from + 1 << "-" << to;
    for (size_t i = 0; i < window.size(); ++i) {
      EXPECT_LE(window[i], target * 1.25) << "second " << from + i + 1;
      EXPECT_GE(window[i], target * 0.5) << "second " << from + i + 1;
    }
  }

  LoopbackHttpServer server_;
  TorrentsBased::SessionFactory previousFactory_ = nullptr;
  Strong<PatchesDownloadFunctor> functor_;
  Steady::time_point start_;
  Steady::time_point mark_;
  uint64_t markBytes_ = 0;
  int64_t driven_ = 0;
  // KiB/s the server sent in each second of the test.
  std::vector<double> series_;
};

// Keep 300 of a 1000 KiB/s line: after its first 10 s the download takes the rest. Other
// traffic then leaves the download 500 of the line: within 20 s it takes that less 300. When the
// line is free again, it climbs back within 60 s.
//
// The server's line, with its window, carries a little less than its rate (what it carried at
// full speed in the first seconds, when the download looked for the line); the share of the
// line is taken of that, as the download can only know the line by what it gets.
TEST_F(ReserveLineTest, AReserveKeepsItsShareOfTheLineFreeAndFollowsTheLine) {
  constexpr double kLine = 1000, kReserve = 300, kLeft = 500;
  constexpr size_t kDrop = 20, kFree = 50, kBackWithin = 60;
  SetLine(kLine);
  ASSERT_TRUE(StartDownload(static_cast<float>(kReserve)));
  SetVar("logEnabled", GlobalValue(true));

  ASSERT_TRUE(RunTo(kDrop)) << Series();
  std::vector<double> first = Seconds(0, 10);
  std::sort(first.rbegin(), first.rend());
  const double carried = std::min(kLine, first[1]);  // the second best: one may be a spike
  SCOPED_TRACE("the line carried " + std::to_string(carried) + " KiB/s");
  ASSERT_GE(carried, kLine * 0.8) << Series();
  const double share = carried - kReserve;
  ExpectHeldAt(10, kDrop, share, "the line holds");

  SetLine(kLeft);
  ASSERT_TRUE(RunTo(kFree)) << Series();
  // What is left of the line, less the reserve, as bytes over the stretch; and in no second does
  // the download take more than half of the reserve.
  const double left = kLeft * carried / kLine;
  std::vector<double> down = Seconds(kDrop + 20, kFree);
  double mean = 0;
  for (double second : down) mean += second / static_cast<double>(down.size());
  EXPECT_NEAR(mean, left - kReserve, (left - kReserve) * 0.25) << Series();
  for (size_t i = 0; i < down.size(); ++i) {
    EXPECT_LE(down[i], left - kReserve / 2) << "second " << kDrop + 20 + i + 1 << ": " << Series();
  }

  SetLine(kLine);
  // Back: the last five seconds hold the share of the free line as the first stretch did, none
  // of them still on the way up (the climb passes through the share, and its last step takes
  // the whole line for a moment, to see that it is free).
  auto back = [&] {
    size_t n = series_.size();
    if (n < kFree + 5) return false;
    std::vector<double> last = Seconds(n - 5, n);
    return std::fabs(Median(last) - share) <= share * 0.15 &&
           *std::min_element(last.begin(), last.end()) >= share * 0.7 &&
           *std::max_element(last.begin(), last.end()) <= share * 1.25;
  };
  bool climbed = TestSupport::WaitUntil(
      [&] { return back() || series_.size() >= kFree + kBackWithin; },
      std::chrono::seconds(kBackWithin + 60), [&] { Drive(); }, std::chrono::milliseconds(5));
  ASSERT_TRUE(climbed && back()) << "not back within " << kBackWithin << " s: " << Series() << "\n"
                                 << Log();
  size_t backAt = series_.size();
  ASSERT_TRUE(RunTo(backAt + 5)) << Series();
  ExpectHeldAt(backAt, backAt + 5, share, "the line is free again");
  std::printf("per-second KiB/s: %s\n", Series().c_str());
  if (HasFailure()) ADD_FAILURE() << Series() << "\n" << Log();
}

}  // namespace
