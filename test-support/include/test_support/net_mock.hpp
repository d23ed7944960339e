// Drives test-support/mock_signin_api.py, the scripted sign-in API on loopback HTTPS, from
// a test: starts it as a child, scripts its replies and reads its request log.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Runs a Python mock server as a child process and talks to it over two pipes: commands go to its
// standard input as one JSON object per line, and each answer comes back as one line on its
// standard output. A test calls start, scripts replies, lets the code under test connect to the
// port, then reads the log to see what arrived. Bodies travel as hex in both directions, and the
// two hex helpers convert them. Commands share one pipe pair and pair answers with requests by
// order alone, so calls on one object must not overlap between threads.
extern char** environ;

namespace velto::signin::testing {

// The cast to unsigned char matters: a signed char above 0x7F would otherwise give a negative
// index into the digit table. The letter "J", byte 0x4A, becomes "4a".
inline std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

// Expects digits and lowercase a to f, as to_hex writes them; other characters are not detected.
// "4a" gives 4 * 16 + 10 = 74, and an odd last digit is ignored.
inline std::string from_hex(std::string_view hex) {
  auto digit = [](char ch) { return ch <= '9' ? ch - '0' : ch - 'a' + 10; };
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  }
  return out;
}

struct MockReply {
  std::string path;
  int status = 200;
  std::string body;
  std::map<std::string, std::string> headers;
  double head_delay = 0;  // seconds before the status line
  double body_delay = 0;  // seconds between the head and the body
};

struct MockRequest {
  std::string method;
  std::string path;
  // A list of pairs, not a map, so repeated headers survive in the order logged.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  /// Every value of the header, matched without regard to case.
  std::vector<std::string> header(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
      // The sizes are compared first because std::equal reads as many characters of name as key
      // has.
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        values.push_back(value);
      }
    }
    return values;
  }
};

struct MockLog {
  std::vector<MockRequest> requests;
  int connections = 0;
  int tls_failures = 0;
};

class MockSigninApi {
 public:
  /// Starts the mock on a loopback address and `port` (0: any free one); null when it does
  /// not come up.
  static std::unique_ptr<MockSigninApi> start(const std::string& host = "127.0.0.1", int port = 0) {
    int to_child[2];
    int from_child[2];
    // Close-on-exec keeps the child from inheriting the write end of its own input, which would
    // stop it from ever seeing end of input. The copies made by dup2 stay open.
    if (pipe2(to_child, O_CLOEXEC) != 0) return nullptr;
    if (pipe2(from_child, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    const std::string script = VELTO_TEST_SUPPORT_DIR "/mock_signin_api.py";
    std::vector<std::string> args = {
        "python3",      script,   "--cert", VELTO_TEST_CERT, "--key",
        VELTO_TEST_KEY, "--host", host,     "--port",        std::to_string(port)};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the child's output end closed, read_line sees end of file if the
    // child dies before printing its port.
    close(to_child[0]);
    close(from_child[1]);
    // From here the object owns the descriptors and the child, so each early return below cleans
    // up through the destructor.
    auto mock = std::unique_ptr<MockSigninApi>(new MockSigninApi);
    mock->to_child_ = to_child[1];
    mock->from_child_ = fdopen(from_child[0], "r");
    mock->pid_ = spawned == 0 ? pid : 0;
    if (spawned != 0 || mock->from_child_ == nullptr) return nullptr;
    const auto line = mock->read_line();
    if (!line || line->empty()) return nullptr;
    mock->port_ = std::stoi(*line);
    return mock;
  }

  ~MockSigninApi() {
    if (to_child_ >= 0) close(to_child_);  // end of input ends the server
    if (from_child_ != nullptr) fclose(from_child_);
    if (pid_ <= 0) return;
    // Waits up to 100 * 20 ms, about two seconds, for a voluntary exit; after that the child is
    // killed and still reaped.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  int port() const { return port_; }

  void script(const MockReply& reply) {
    // The body goes as hex because dump throws on strings that are not valid UTF-8. Header values
    // are sent as they are, so they must be valid UTF-8.
    command({{"op", "script"},
             {"path", reply.path},
             {"status", reply.status},
             {"body_hex", to_hex(reply.body)},
             {"headers", reply.headers},
             {"head_delay", reply.head_delay},
             {"body_delay", reply.body_delay}});
  }

  void reset() { command({{"op", "reset"}}); }

  MockLog log() {
    const auto answer = command({{"op", "log"}});
    MockLog log;
    // A count of -1 marks a failed command or a missing field, which a real zero could not show.
    log.connections = answer.value("connections", -1);
    log.tls_failures = answer.value("tls_failures", -1);
    for (const auto& entry : answer.value("requests", nlohmann::json::array())) {
      MockRequest request;
      request.method = entry.value("method", "");
      request.path = entry.value("path", "");
      request.body = from_hex(entry.value("body_hex", ""));
      for (const auto& header : entry.value("headers", nlohmann::json::array())) {
        request.headers.emplace_back(header[0].get<std::string>(),
                                     from_hex(header[1].get<std::string>()));
      }
      log.requests.push_back(std::move(request));
    }
    return log;
  }

  /// Polls the log until `done` holds or two seconds pass; the last log read.
  template <typename Done>
  MockLog wait_for(Done done) {
    MockLog current = log();
    // The condition is tested before the first sleep, so a log that already fits returns at once.
    // After a timeout the caller gets a log that may not satisfy it.
    for (int i = 0; i < 100 && !done(current); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      current = log();
    }
    return current;
  }

 private:
  MockSigninApi() = default;

  std::optional<std::string> read_line() {
    char* data = nullptr;
    std::size_t capacity = 0;
    const ssize_t length = getline(&data, &capacity, from_child_);
    std::optional<std::string> line;
    // Drops the newline: "8443\n" has length 5 and yields four characters. End of file yields
    // none, a blank line an empty string.
    if (length > 0) line.emplace(data, static_cast<std::size_t>(length) - 1);
    // getline may allocate the buffer even when it fails, so it is freed on both paths.
    free(data);
    return line;
  }

  // Every failure here yields an empty object, so callers can read fields with defaults.
  nlohmann::json command(const nlohmann::json& request) {
    const std::string line = request.dump() + "\n";
    std::size_t written = 0;
    // A pipe may accept only part of a long line, so writing resumes where it stopped.
    while (written < line.size()) {
      const ssize_t n = write(to_child_, line.data() + written, line.size() - written);
      if (n <= 0) return nlohmann::json::object();
      written += static_cast<std::size_t>(n);
    }
    const auto answer = read_line();
    if (!answer) return nlohmann::json::object();
    // With exceptions off, malformed text gives a discarded value, which fails the is_object test.
    auto value = nlohmann::json::parse(*answer, nullptr, false);
    return value.is_object() ? value : nlohmann::json::object();
  }

  pid_t pid_ = 0;
  int port_ = 0;
  int to_child_ = -1;
  FILE* from_child_ = nullptr;
};

}  // namespace velto::signin::testing
