/*
 * Answers the two sign-in switches: each builds a context over the shared sign-in folder, asks the
 * store, and turns the answer into one printed line and an exit code. The context lives in an
 * inner block, so it is gone before the line is printed.
 */
#include "signin/switches.hpp"

#include <cstdio>
#include <string>

#include "shared_signin/signin_dir.hpp"

namespace velto::signin {
namespace {

void print_line(std::FILE* stream, const std::string& line) {
  std::fputs(line.c_str(), stream);
  std::fflush(stream);
}

}  // namespace

int run_signin_state_switch(const std::string& base_url) {
  bool signed_in = false;
  {
    const auto ctx = SigninContext::make(signin_dir(), base_url);
    // No lock: a read of one entry, and a failure reads as signed out.
    const auto loaded = ctx.vault.load();
    // A failed read and an empty store are different answers of load(); both count as signed out.
    signed_in = loaded && loaded->has_value();
  }
  print_line(stdout,
             std::string("shared sign-in: ") + (signed_in ? "signed in" : "signed out") + "\n");
  return 0;
}

int run_signout_switch(const std::string& base_url) {
  std::expected<bool, SigninFailure> result;
  {
    const auto ctx = SigninContext::make(signin_dir(), base_url);
    result = forget_everywhere(ctx);
  }
  if (!result) {
    print_line(stderr,
               "shared sign-in: sign-out failed (" + std::string(result.error().text()) + ")\n");
    return 2;
  }
  print_line(stdout, std::string("shared sign-in: signed out (") +
                         (*result ? "record removed" : "no record") + ")\n");
  return 0;
}

}  // namespace velto::signin
