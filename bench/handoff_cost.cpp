// The start-up hand-off against its floor, in turns, on the session's real keyring and
// the loopback sign-in API mock (both POSTs scripted to 200). The floor is the least
// the hand-off must do: the same two calls on one client made beforehand, one load and
// one store of the record. What the hand-off costs beyond it (client and context, the
// sign-in directory, the lock, the marker, the session address, its log line) is its
// own. A valid record is stored before every run of either side, untimed.
//   handoff_cost [RUNS [SAMPLES_FILE]]   (inside tools/test-session; its log goes to stderr)
// With SAMPLES_FILE, every run's milliseconds are written there too, one line a side.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shared_signin/net.hpp"
#include "shared_signin/record.hpp"
#include "shared_signin/vault.hpp"
#include "signin/handoff.hpp"
#include "test_support/dirvault_support.hpp"
#include "test_support/net_mock.hpp"

namespace {

using namespace velto::signin;
using Clock = std::chrono::steady_clock;

constexpr double kTargetMs = 2.0;
constexpr int kWarmup = 5;
const std::string kUser = "bench-user";
const std::string kRefresh = "bench-refresh-0123456789abcdef";
const std::string kNewRefresh = "bench-refresh-fedcba9876543210";

// Progress and failures go to standard output: the runner discards standard error,
// where the hand-off writes its log line.
[[noreturn]] void fail(const std::string& why) {
  std::printf("handoff_cost: %s\n", why.c_str());
  std::fflush(stdout);
  std::exit(1);
}

void store_record() {
  const auto record = SharedRecord::make(kUser, kRefresh);
  if (!record || !Vault::shared().store(record->to_json())) fail("cannot store the record");
}

double ms_of(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double handoff_ms(const std::string& base) {
  store_record();
  const auto start = Clock::now();
  const auto address = start_handoff("/app/gorvane", base);
  const double ms = ms_of(start);
  if (!address) fail("the hand-off gave no session address");
  return ms;
}

// The floor's four steps, each timed, for the breakdown under the table.
struct FloorParts {
  std::vector<double> load, refresh, store, mint;
};

double floor_ms(const SigninHttpClient& client, FloorParts& parts) {
  store_record();
  const auto start = Clock::now();
  auto step = start;
  const auto lap = [&step](std::vector<double>& into) {
    const auto now = Clock::now();
    into.push_back(std::chrono::duration<double, std::milli>(now - step).count());
    step = now;
  };
  const auto loaded = Vault::shared().load();
  lap(parts.load);
  if (!loaded || !*loaded) fail("the floor loaded no record");
  const auto refreshed = refresh_session(client, (**loaded).refresh_token);
  lap(parts.refresh);
  if (!refreshed) fail("the floor's refresh failed");
  const auto rotated = SharedRecord::make((**loaded).user_id, refreshed->refresh_token);
  if (!rotated || !Vault::shared().store(rotated->to_json())) fail("the floor's store failed");
  lap(parts.store);
  const auto ticket = mint_ticket(client, refreshed->access_token);
  lap(parts.mint);
  const double ms = ms_of(start);
  if (!ticket) fail("the floor's ticket failed");
  return ms;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  if (runs < 1) fail("RUNS must be at least 1");
  // The record is written to the keyring of whatever session this runs in.
  if (auto why = testing::not_isolated()) fail("not in a private session: " + *why);

  testing::TempDir tmp;
  const auto dir = tmp.path() / "signin";
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0700);
  ::setenv("VELTO_SIGNIN_DIR", dir.c_str(), 1);
  ::setenv("SSL_CERT_FILE", VELTO_TEST_CERT, 1);
  ::unsetenv("SSL_CERT_DIR");
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);

  auto mock = testing::MockSigninApi::start();
  if (!mock) fail("the sign-in API mock did not start");
  mock->script({.path = "/api/auth/refresh",
                .body = R"({"token":"bench-access","refreshToken":")" + kNewRefresh + "\"}",
                .headers = {{"Content-Type", "application/json"}}});
  mock->script({.path = "/api/sso/ticket",
                .body = R"({"ticket":"bench-ticket-0123456789"})",
                .headers = {{"Content-Type", "application/json"}}});
  const std::string base = "https://127.0.0.1:" + std::to_string(mock->port());
  const auto client = signin_http_client(base);

  FloorParts warm_parts;
  for (int i = 0; i < kWarmup; ++i) {
    (void)handoff_ms(base);
    (void)floor_ms(client, warm_parts);
  }
  FloorParts parts;
  std::vector<double> handoff, floor, own;
  for (int i = 0; i < runs; ++i) {
    double h = 0;
    double f = 0;
    if (i % 2 == 0) {
      h = handoff_ms(base);
      f = floor_ms(client, parts);
    } else {
      f = floor_ms(client, parts);
      h = handoff_ms(base);
    }
    handoff.push_back(h);
    floor.push_back(f);
    own.push_back(h - f);
  }
  (void)Vault::shared().remove();

  const auto log = mock->log();
  const auto expected = static_cast<std::size_t>(4 * (runs + kWarmup));
  if (log.requests.size() != expected) {
    fail("the mock saw " + std::to_string(log.requests.size()) + " requests, not " +
         std::to_string(expected));
  }

  if (argc > 2) {
    if (FILE* out = std::fopen(argv[2], "w")) {
      for (const auto& [name, values] :
           {std::pair{"handoff", &handoff}, std::pair{"floor", &floor}}) {
        std::fprintf(out, "%s", name);
        for (const double v : *values) std::fprintf(out, " %.6f", v);
        std::fprintf(out, "\n");
      }
      std::fclose(out);
    }
  }
  const double own_ms = median(handoff) - median(floor);
  std::printf("hand-off cost, %d runs a side (ms)   median     p10     p90\n", runs);
  std::printf("  start_handoff                     %7.3f %7.3f %7.3f\n", median(handoff),
              percentile(handoff, 0.1), percentile(handoff, 0.9));
  std::printf("  floor (2 POSTs + load + store)    %7.3f %7.3f %7.3f\n", median(floor),
              percentile(floor, 0.1), percentile(floor, 0.9));
  std::printf("  pairwise difference               %7.3f %7.3f %7.3f\n", median(own),
              percentile(own, 0.1), percentile(own, 0.9));
  std::printf(
      "  floor's steps (medians): load %.3f, refresh POST %.3f, store %.3f, ticket POST %.3f\n",
      median(parts.load), median(parts.refresh), median(parts.store), median(parts.mint));
  std::printf("own work (difference of medians): %.3f ms, target under %.1f ms: %s\n", own_ms,
              kTargetMs, own_ms < kTargetMs ? "met" : "MISSED");
  return 0;
}
