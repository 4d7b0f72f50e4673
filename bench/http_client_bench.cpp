// Downloading a 256 MiB file from the loopback server: HttpClient polled from a 10 ms timer as
// the flow's steps poll it, the same client polled without pause (its own cost), and curl on
// the same file for comparison.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "http_server/loopback_http_server.h"
#include "launcher/transfer/http/http_client.h"

namespace {

// 268435456 bytes; Download checks each received count against this.
constexpr uint64_t kFileSize = uint64_t{256} * 1024 * 1024;

// The served folder with the file, and the server, made once for all benchmarks.
class Fixture {
 public:
  // Made on first use by whichever benchmark runs first, and torn down at program exit.
  static Fixture& Get() {
    static Fixture fixture;
    return fixture;
  }
  bool Ok() const { return ok_; }
  uint16_t Port() const { return server_.Port(); }
  ~Fixture() {
    // The server stops before the file it serves is deleted.
    server_.Stop();
    if (!folder_.empty()) {
      unlink((folder_ + "/big.bin").c_str());
      rmdir(folder_.c_str());
    }
  }

 private:
  Fixture() {
    char name[] = "/tmp/http_client_bench_XXXXXX";
    // On any failure here ok_ stays false, and every benchmark skips.
    if (!mkdtemp(name)) return;
    folder_ = name;
    int fd = open((folder_ + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    std::vector<char> block(1024 * 1024);
    uint32_t state = 1;
    // Noise from a linear congruential generator's top byte; the same 1 MiB block is written 256
    // times.
    for (char& c : block) c = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
    bool written = true;
    for (uint64_t done = 0; done < kFileSize && written; done += block.size()) {
      written = write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    }
    close(fd);
    // The server starts only after the whole file was written.
    ok_ = written && server_.Start(folder_);
  }

  std::string folder_;
  LoopbackHttpServer server_;
  bool ok_ = false;
};

// Streams the body away as a download to disk would, counting it.
struct Sink : RefCounter {
  bool OnData(HttpBodyArg arg) {
    received += FromArg(arg).size;
    return true;
  }
  bool OnComplete(HttpBodyArg arg) {
    // The last piece of the body can come with completion, so it is counted too.
    received += FromArg(arg).size;
    done = true;
    return false;
  }
  // Serves both network and HTTP errors; either ends the wait.
  bool OnError(int32_t) {
    failed = done = true;
    return false;
  }
  uint64_t received = 0;
  bool done = false;
  bool failed = false;
};

void Download(benchmark::State& state, std::chrono::milliseconds tick) {
  Fixture& fixture = Fixture::Get();
  if (!fixture.Ok()) return state.SkipWithError("no test file or server");
  for (auto _ : state) {
    // A fresh client and sink per iteration, so no connection or count carries over.
    Strong<HttpClient> client(new HttpClient);
    Strong<Sink> sink(new Sink);
    client->DataEvent.Connect<&Sink::OnData>(sink.Get());
    client->CompleteEvent.Connect<&Sink::OnComplete>(sink.Get());
    client->NetworkErrorEvent.Connect<&Sink::OnError>(sink.Get());
    client->HttpErrorEvent.Connect<&Sink::OnError>(sink.Get());
    client->Get("127.0.0.1", fixture.Port(), "/big.bin", 30000);
    auto last = std::chrono::steady_clock::now();
    auto next = last;
    // Sleeps until absolute deadlines (start + k × tick), so a late wake-up does not push the
    // later ones back; with a zero tick it polls back to back.
    while (!sink->done) {
      if (tick.count() > 0) {
        next += tick;
        std::this_thread::sleep_until(next);
      }
      auto now = std::chrono::steady_clock::now();
      // Poll is given the ms since the last poll: about 10 with the timer, often 0 when busy.
      client->Poll(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
      last = now;
    }
    if (sink->failed || sink->received != kFileSize) return state.SkipWithError("download failed");
  }
  // Three iterations count 3 × 268435456 bytes for the throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_HttpClientTimer10ms(benchmark::State& state) {
  Download(state, std::chrono::milliseconds(10));
}
BENCHMARK(BM_HttpClientTimer10ms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_HttpClientBusyPoll(benchmark::State& state) {
  Download(state, std::chrono::milliseconds(0));
}
BENCHMARK(BM_HttpClientBusyPoll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Curl(benchmark::State& state) {
  Fixture& fixture = Fixture::Get();
  if (!fixture.Ok()) return state.SkipWithError("no test file or server");
  std::string command =
      "curl -s -f -o /dev/null http://127.0.0.1:" + std::to_string(fixture.Port()) + "/big.bin";
  for (auto _ : state) {
    int status = std::system(command.c_str());
    // curl -f turns HTTP errors into a nonzero exit, and a missing curl makes the shell fail too.
    if (status != 0) return state.SkipWithError("curl missing or failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
