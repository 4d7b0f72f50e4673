// The loopback server that the transfer tests and the web seeds of the torrent tests stand on.

#include "http_server/loopback_http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

// One parsed answer; headers are looked up by lower-case name, so a "Content-Range" header is
// found as "content-range".
struct Response {
  std::string statusLine;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// Sends `request` on a fresh connection and reads until the server closes it.
std::string Exchange(uint16_t port, const std::string& request) {
  // A failure to create the socket, to connect, or to send the whole request in one call yields an
  // empty string, which Parse turns into no responses.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  timeval limit{10, 0};  // a broken server fails the test instead of hanging it
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // MSG_NOSIGNAL keeps a server that closed early from raising SIGPIPE in the test process; a
  // short send counts as failure.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[65536];
    // Reads until recv returns 0 because the server closed, or fails, the receive time-out
    // included; whatever arrived before that is kept.
    for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) answer.append(buffer, n);
  }
  close(fd);
  return answer;
}

// Splits a stream of answers, each body by its Content-Length.
std::vector<Response> Parse(std::string stream) {
  std::vector<Response> responses;
  // Stops at the first incomplete head, so trailing bytes that do not form a full head are
  // dropped.
  while (!stream.empty()) {
    size_t headEnd = stream.find("\r\n\r\n");
    if (headEnd == std::string::npos) break;
    Response response;
    // The head keeps its last CRLF, so every header line, the last one included, ends with one for
    // the loop below.
    std::string head = stream.substr(0, headEnd + 2);
    size_t lineEnd = head.find("\r\n");
    response.statusLine = head.substr(0, lineEnd);
    for (size_t pos = lineEnd + 2; pos < head.size();) {
      size_t next = head.find("\r\n", pos);
      std::string line = head.substr(pos, next - pos);
      pos = next + 2;
      size_t colon = line.find(": ");
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      response.headers[name] = line.substr(colon + 2);
    }
    // Every answer must carry Content-Length, the 404 and 416 ones too: operator[] inserts an
    // empty value for a missing one, and std::stoul throws on it.
    size_t length = std::stoul(response.headers["content-length"]);
    response.body = stream.substr(headEnd + 4, length);
    // Removes this answer so that the next pass starts on the next pipelined one.
    stream.erase(0, headEnd + 4 + length);
    responses.push_back(response);
  }
  return responses;
}

class LoopbackHttpServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Byte i is 'a' + i % 26, so byte 0 is 'a', byte 1 is 'b' and byte 100 is 'w'; this lets any
    // range be told apart by its content.
    for (size_t i = 0; i < file_.size(); ++i) file_[i] = static_cast<char>('a' + i % 26);
    // The space in the name makes each request spell it as %20, so the server must decode it.
    dir_.Write("seed/data file.bin", file_);
    ASSERT_TRUE(server_.Start(dir_.Path()));
  }
  std::string file_ = std::string(1000, '\0');
  TestSupport::TempDir dir_;
  LoopbackHttpServer server_;
};

TEST_F(LoopbackHttpServerTest, AnswersRanges) {
  struct Case {
    const char* range;  // empty: no Range header
    const char* statusLine;
    const char* contentRange;
    size_t first;
    size_t length;
  };
  // A suffix range counts back from the end (-5 gives 995-999). An end past the file is cut to
  // 999. A start at or past 1000 gets 416 with an empty body. A range whose end comes before its
  // start is treated as if there were none.
  const Case cases[] = {
      {"", "HTTP/1.0 200 OK", nullptr, 0, 1000},
      {"bytes=100-199", "HTTP/1.0 206 Partial Content", "bytes 100-199/1000", 100, 100},
      {"bytes=999-999", "HTTP/1.0 206 Partial Content", "bytes 999-999/1000", 999, 1},
      {"bytes=990-", "HTTP/1.0 206 Partial Content", "bytes 990-999/1000", 990, 10},
      {"bytes=-5", "HTTP/1.0 206 Partial Content", "bytes 995-999/1000", 995, 5},
      {"bytes=995-5000", "HTTP/1.0 206 Partial Content", "bytes 995-999/1000", 995, 5},
      {"bytes=1000-1001", "HTTP/1.0 416 Range Not Satisfiable", "bytes */1000", 0, 0},
      {"bytes=5-2", "HTTP/1.0 200 OK", nullptr, 0, 1000},  // malformed: ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    std::string request = "GET /seed/data%20file.bin HTTP/1.0\r\n";
    if (*c.range) request += std::string("Range: ") + c.range + "\r\n";
    request += "\r\n";
    std::vector<Response> responses = Parse(Exchange(server_.Port(), request));
    ASSERT_EQ(responses.size(), 1u);
    const Response& response = responses[0];
    EXPECT_EQ(response.statusLine, c.statusLine);
    EXPECT_EQ(response.headers.count("content-range") ? response.headers.at("content-range") : "",
              c.contentRange ? c.contentRange : "");
    EXPECT_EQ(response.body, file_.substr(c.first, c.length));
  }
}

TEST_F(LoopbackHttpServerTest, KeepsHttp11ConnectionsForPipelinedRequests) {
  // All three requests go out in one send. The server must answer them in order on one connection,
  // keep it open after the 404, and close it only after the third asks it to. That close is what
  // ends Exchange's read.
  std::string stream = Exchange(server_.Port(),
                                "GET /seed/data%20file.bin HTTP/1.1\r\nHost: x\r\n"
                                "Range: bytes=0-9\r\n\r\n"
                                "GET /missing HTTP/1.1\r\nHost: x\r\n\r\n"
                                "GET /seed/data%20file.bin HTTP/1.1\r\nHost: x\r\n"
                                "Range: bytes=10-19\r\nConnection: close\r\n\r\n");
  std::vector<Response> responses = Parse(stream);
  ASSERT_EQ(responses.size(), 3u);
  EXPECT_EQ(responses[0].statusLine, "HTTP/1.1 206 Partial Content");
  EXPECT_EQ(responses[0].headers["connection"], "keep-alive");
  EXPECT_EQ(responses[0].body, file_.substr(0, 10));
  EXPECT_EQ(responses[1].statusLine, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(responses[2].body, file_.substr(10, 10));
  EXPECT_EQ(responses[2].headers["connection"], "close");
}

TEST_F(LoopbackHttpServerTest, KeepsHttp10ConnectionsOnlyWhenAsked) {
  // Only the first request asks for keep-alive, so the second is still read and answered, but the
  // third must go unanswered. The two bodies are the single bytes at offsets 0 and 1.
  std::string stream = Exchange(server_.Port(),
                                "GET /seed/data%20file.bin HTTP/1.0\r\nConnection: keep-alive\r\n"
                                "Range: bytes=0-0\r\n\r\n"
                                "GET /seed/data%20file.bin HTTP/1.0\r\nRange: bytes=1-1\r\n\r\n"
                                "GET /seed/data%20file.bin HTTP/1.0\r\n\r\n");
  std::vector<Response> responses = Parse(stream);
  ASSERT_EQ(responses.size(), 2u);  // the second closes the connection
  EXPECT_EQ(responses[0].body, "a");
  EXPECT_EQ(responses[1].body, "b");
}

TEST_F(LoopbackHttpServerTest, NeverServesOutsideItsFolder) {
  dir_.Write("inside.txt", "inside");
  // Every ".." segment is refused, even one that would land back inside the folder as
  // "/../inside.txt" would, and so is its percent-encoded form. A folder and a missing file both
  // answer 404 as well.
  for (const char* target : {"/../inside.txt", "/seed/../../etc/passwd", "/seed/%2e%2e/inside.txt",
                             "/seed", "/nothing"}) {
    SCOPED_TRACE(target);
    std::vector<Response> responses =
        Parse(Exchange(server_.Port(), std::string("GET ") + target + " HTTP/1.0\r\n\r\n"));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].statusLine, "HTTP/1.0 404 Not Found");
  }
}

TEST_F(LoopbackHttpServerTest, RecordsTheBytesOfEachConnection) {
  const std::string request = "HEAD /seed/data%20file.bin HTTP/1.0\r\nX-Test: 1\r\n\r\n";
  std::string answer = Exchange(server_.Port(), request);
  EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "HTTP/1.0 200 OK");
  EXPECT_EQ(answer.substr(answer.size() - 4), "\r\n\r\n");  // a head and no body
  // A connection's request appears in Received only once the server has recorded it, so the test
  // waits for connection 0 first. The recorded bytes must match the request exactly, the extra
  // header included.
  ASSERT_TRUE(server_.WaitForRequest(0, std::chrono::seconds(10)));
  EXPECT_EQ(server_.Received(), (std::vector<std::string>{request}));
}

}  // namespace
