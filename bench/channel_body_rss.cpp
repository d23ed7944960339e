// The UI process's peak resident size (VmHWM) around one page command that carries a
// large bytes payload. Usage: channel_body_rss MIB; run inside tools/test-session.
// Prints the peak after the page has loaded and the peak after the command answered.
#include <brotli/encode.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <string>

#include "framekit/shell.hpp"
#include "platform/env.hpp"

namespace {

using nlohmann::json;

std::string pack(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                        bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

long peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::string_view(argv[2]) == "refused")) {
    std::fprintf(stderr, "usage: channel_body_rss MIB [refused]\n");
    return 2;
  }
  const long mib = std::strtol(argv[1], nullptr, 10);
  // A command the access list refuses: the engine's own share of the peak.
  const std::string sink = argc == 3 ? "unlisted" : "sink";
  const std::string html =
      "<!doctype html><script>(async () => {"
      "const invoke = window.__FRAMEKIT__.core.invoke;"
      "await invoke('loaded', {});"
      "const body = new Uint8Array(" +
      std::to_string(mib) +
      " * 1024 * 1024 - 1024);"
      "let r; try { r = { ok: await invoke('" +
      sink +
      "', body) }; } catch (e) { r = { err: e }; }"
      "await invoke('report', r);"
      "})();</script>";

  std::list<std::string> stored;
  framekit::AppContext context;
  context.config.identifier = "io.framekit.bench";
  context.identity.name = "bench";
  framekit::EmbeddedAssetTable::AssetMap assets;
  assets.emplace(stored.emplace_back("/index.html"), stored.emplace_back(pack(html)));
  context.assets = framekit::EmbeddedAssetTable(std::move(assets), {}, {});
  for (const char* key : {"loaded", "sink", "report"}) {
    context.authority.allowed[key].push_back(
        framekit::AccessEntry{framekit::CallerContext::local(),
                              {framekit::WindowLabelPattern("main")},
                              {},
                              std::nullopt});
  }
  context.authority.has_app_manifest = true;

  long loaded = -1;
  framekit::ShellBuilder builder;
  builder.context = std::move(context);
  builder.command_handler = [&](framekit::Invocation& inv) {
    if (inv.command() == "loaded") {
      loaded = peak_kib();
      framekit::shell_respond(inv, nullptr);
    } else if (inv.command() == "sink") {
      const auto* bytes = inv.bytes_payload();
      framekit::shell_respond(inv, json(bytes ? bytes->size() : 0));
    } else if (inv.command() == "report") {
      std::printf("%ld MiB payload: peak after load %ld KiB, after the command %ld KiB; %s\n", mib,
                  loaded, peak_kib(), inv.args().dump().substr(0, 120).c_str());
      framekit::shell_respond(inv, nullptr);
      (void)framekit::shell_request_exit(0);
    } else {
      return false;
    }
    return true;
  };
  builder.setup = []() -> framekit::ShellResult<void> {
    framekit::WindowOptions options;
    options.label = "main";
    options.open = framekit::LocalPage{"index.html"};
    const auto built = framekit::shell_build_webview_window(options);
    if (!built) return std::unexpected(built.error());
    return {};
  };
  const auto code = framekit::shell_run(std::move(builder));
  return code ? *code : 1;
}
