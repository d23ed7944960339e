#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_context_thread.hpp"
#include "context/settings.hpp"
#include "framekit/shell.hpp"
#include "router.hpp"
#include "setup.hpp"
#include "signin/switches.hpp"
#include "startup.hpp"
#include "title.hpp"

int main(int argc, char** argv) {
  using namespace velto;
  const std::vector<std::string> args(argv, argv + argc);

  switch (scan_switches(args)) {
    case StartSwitch::signin_state:
      return signin::run_signin_state_switch();
    case StartSwitch::signout:
      return signin::run_signout_switch();
    case StartSwitch::none:
      break;
  }

  apply_webkit_defaults();
  SetupInput input;
  input.start_address = choose_start_address(args, settings::builtin_start_address);
  input.title = window_title();

  framekit::ShellBuilder builder{
      .context = build_context_on_thread(),
      .command_handler = route_command,
      .setup = [input = std::move(input)] { return setup_shell(input); }};
  if (!settings::test_trusted_cert_pem.empty()) {
    builder.trusted_certificate_pem = std::string(settings::test_trusted_cert_pem);
    builder.trusted_certificate_hosts = test_certificate_hosts();
  }
  auto exit_code = framekit::shell_run(std::move(builder));
  if (!exit_code) {
    std::fprintf(stderr, "error while running velto desktop shell: %s\n",
                 exit_code.error().text.c_str());
    std::abort();
  }
  return *exit_code;
}
