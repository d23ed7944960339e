#include <cstdio>
#include <string>
#include <vector>

#include "app_context_thread.hpp"
#include "context/settings.hpp"
#include "startup.hpp"
#include "title.hpp"

int main(int argc, char** argv) {
  using namespace velto;
  const std::vector<std::string> args(argv, argv + argc);

  if (scan_switches(args) != StartSwitch::none) {
    std::fputs("shared sign-in: not available in this build\n", stderr);
    return 2;
  }

  apply_webkit_defaults();
  const std::string start_address = choose_start_address(args, settings::builtin_start_address);
  const std::string title = window_title();
  framekit::AppContext context = build_context_on_thread();
  (void)start_address;
  (void)title;
  (void)context;
  return 0;
}
