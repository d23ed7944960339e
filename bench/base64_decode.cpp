// The installer-chunk decoder against GLib's g_base64_decode on the same 64 MiB of
// base64 text (of random bytes, no blanks), in turns, best and median of the runs. Each
// call allocates its output, whose first touch is part of the figure; the decoding work
// alone is shown too, both decoders writing into buffers touched before.
//   base64_decode [RUNS [SAMPLES_FILE]]
// With SAMPLES_FILE, every run's seconds are written there too, one line a side.
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base64.hpp"

namespace {

// "NAME SECONDS SECONDS ..." a line, for bench/all.py to take its own medians from.
void write_samples(
    const char* path,
    std::initializer_list<std::pair<const char*, const std::vector<double>&>> sides) {
  FILE* out = std::fopen(path, "w");
  if (!out) return;
  for (const auto& [name, values] : sides) {
    std::fprintf(out, "%s", name);
    for (const double v : values) std::fprintf(out, " %.9f", v);
    std::fprintf(out, "\n");
  }
  std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  constexpr std::size_t kText = 64u << 20;
  std::string bytes(kText / 4 * 3, '\0');
  std::mt19937_64 random(1);
  for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const auto v = random();
    std::copy_n(reinterpret_cast<const char*>(&v), 8, bytes.data() + i);
  }
  g_autofree gchar* text =
      g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  const std::string_view input(text);

  using Clock = std::chrono::steady_clock;
  const auto seconds_of = [](auto&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::vector<double> ours, glib, ours_warm, glib_warm;
  std::string warm(velto::base64_decoded_room(input.size()), '\0');
  std::string glib_buffer(input.size() / 4 * 3 + 3, '\0');
  for (int run = 0; run < runs; ++run) {
    std::optional<std::string> decoded;
    ours.push_back(seconds_of([&] { decoded = velto::base64_decode(input); }));
    if (!decoded || *decoded != bytes) {
      std::fprintf(stderr, "the decoder gave other bytes\n");
      return 1;
    }
    gsize size = 0;
    guchar* reference = nullptr;
    glib.push_back(seconds_of([&] { reference = g_base64_decode(text, &size); }));
    g_free(reference);
    if (size != bytes.size()) {
      std::fprintf(stderr, "g_base64_decode gave %zu bytes\n", static_cast<std::size_t>(size));
      return 1;
    }
    std::optional<std::size_t> written;
    ours_warm.push_back(
        seconds_of([&] { written = velto::base64_decode_into(input, warm.data()); }));
    gint state = 0;
    guint save = 0;
    gsize glib_written = 0;
    glib_warm.push_back(seconds_of([&] {
      glib_written = g_base64_decode_step(
          text, input.size(), reinterpret_cast<guchar*>(glib_buffer.data()), &state, &save);
    }));
    if (written != bytes.size() || glib_written != bytes.size()) {
      std::fprintf(stderr, "a warm decoding gave another size\n");
      return 1;
    }
  }
  const auto median = [](std::vector<double> v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
  };
  const double mib = static_cast<double>(input.size()) / (1 << 20);
  const auto row = [&](const char* name, const std::vector<double>& times) {
    std::printf("%-34s %8.1f ms (%8.1f)  %7.0f MiB/s\n", name, median(times) * 1e3,
                *std::ranges::min_element(times) * 1e3, mib / median(times));
  };
  if (argc > 2) {
    write_samples(
        argv[2],
        {{"ours", ours}, {"glib", glib}, {"ours_warm", ours_warm}, {"glib_warm", glib_warm}});
  }
  std::printf("%zu MiB of base64 text, %d runs a side: median (best)\n", input.size() >> 20, runs);
  row("ours, allocating", ours);
  row("g_base64_decode", glib);
  row("ours, into a touched buffer", ours_warm);
  row("g_base64_decode_step, the same", glib_warm);
  const double ratio = median(glib) / median(ours);
  std::printf("speed-up, allocating %.2fx (target >= 2x): %s\n", ratio,
              ratio >= 2 ? "met" : "MISSED");
  std::printf("speed-up, decoding alone %.2fx\n", median(glib_warm) / median(ours_warm));
  return 0;
}
