// The table's reserve row, included by table_bench.cpp inside its namespace (it uses the
// table's Row and helpers): a download that keeps 400 KiB/s of a 1000 KiB/s line free, against
// the 600 KiB/s it should take. The line is the loopback test server with its line rate, in this
// process; the download is the download step's session, held to limits on loopback as a web
// seed out on the network is, and its limit comes from the download step's own rule
// (ReserveLimiter) on the step's 2 s tick, from the bytes received. Each run lasts
// BENCH_RESERVE_S seconds (default 40); the per-second rate the server sent is taken after the
// first 10 s. Project: the median of those seconds over all runs; spread: the lowest and the
// highest second, against 600.
// table_bench.cpp includes what it needs: <glib.h>, http_server/loopback_http_server.h,
// launcher/flow/torrentdownload/reserve_limiter.h, launcher/transfer/torrent/torrent.h and
// launcher/transfer/torrent/torrent_session.h.

void ReserveRow(const std::string& dir, int runs, std::vector<Row>* rows) {
  if (!Wanted("reserve")) return;
  constexpr double kLine = 1000, kReserve = 400;
  constexpr int kTickMs = 2000, kSettleS = 10;
  const int seconds = int(EnvNumber("BENCH_RESERVE_S", 40, kSettleS + 5, 600));
  Row row("reserve 400 on a 1000 KiB/s line: per-second rate after the first 10 s", "600 KiB/s",
          "median within 15%, every second 50-125%");
  row.unit = "KiB/s";
  std::fprintf(stderr, "reserve on a throttled line, %d runs of %d s...\n", runs, seconds);
  const std::string seed = dir + "/reserve-seed", base = dir + "/reserve-base";
  fs::create_directories(seed);
  {
    // Sparse: more than a run can take, at no cost until read.
    FILE* f = std::fopen((seed + "/payload.bin").c_str(), "wb");
    if (!f || ftruncate(fileno(f), off_t(kLine * 1024) * (seconds + 30)) != 0) Fail("the payload");
    std::fclose(f);
  }
  LoopbackHttpServer server;
  if (!server.Start(seed)) Fail("the loopback server");
  server.SetLineRate(uint64_t(kLine * 1024));
  const std::string torrent =
      MakeTorrent(seed, "payload.bin", Cat({"http://127.0.0.1:", Number(server.Port()), "/"}), "");
  std::vector<double> perSecond;
  for (int run = 0; run < runs; ++run) {
    FreshFolder(base, torrent);
    TorrentSessionSettings settings;
    settings.portFirst = settings.portLast = 0;
    settings.listenInterface = "127.0.0.1";
    settings.discovery = false;
    settings.ignoreLimitsOnLocalNetwork = false;
    Strong<ITorrentSession> session =
        TorrentSession::Create(settings, StrProc::Wide(nstl::string((base + "/").c_str())), 0);
    if (!session) Fail("a session");
    Strong<ITorrent> added =
        session->AddTorrent(StrProc::Wide(nstl::string((base + "/payload.torrent").c_str())));
    if (!added) Fail("the torrent");
    session->StartAlertDispatch();
    TorrentsBased::ReserveLimiter limiter;
    // As the step starts: the limit first, then the torrent.
    session->SetRateLimit(int32_t(limiter.Step(float(kReserve), 0, 0)));
    added->Pause(false);
    const auto start = Clock::now();
    auto tick = start, mark = start;
    uint64_t received = 0, sent = server.BytesSent();
    for (int second = 0; second < seconds;) {
      g_main_context_iteration(nullptr, FALSE);
      session->DispatchAlerts();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const auto now = Clock::now();
      if (now - tick >= std::chrono::milliseconds(kTickMs)) {
        const double ms = Ms(now - tick);
        const uint64_t total = session->ReceivedBytes();
        const float speed = float(double(total - std::min(total, received)) / 1024 / ms * 1000);
        session->SetRateLimit(int32_t(limiter.Step(float(kReserve), speed, int64_t(ms))));
        received = total;
        tick = now;
      }
      if (now - mark >= std::chrono::seconds(1)) {
        const uint64_t bytes = server.BytesSent();
        if (++second > kSettleS)
          perSecond.push_back(double(bytes - sent) / 1024 / (Ms(now - mark) / 1000));
        sent = bytes;
        mark = now;
      }
    }
    added = nullptr;
    session = nullptr;
  }
  server.Stop();
  row.Take(perSecond, std::vector<double>(perSecond.size(), kLine - kReserve));
  row.met = row.Ratio() >= 0.85 && row.Ratio() <= 1.15 && row.low >= 0.5 && row.high <= 1.25;
  row.note =
      "Reserve: the per-second rate the line's server sent, after each run's first 10 s; "
      "ratio and spread against 600 KiB/s (the spread is of single seconds, not of pairs).";
  std::error_code ec;
  fs::remove_all(base, ec);
  fs::remove_all(seed, ec);
  rows->push_back(row);
}
