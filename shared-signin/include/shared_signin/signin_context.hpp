// What every shared sign-in operation receives, built afresh for each one, and the
// switch that turns shared sign-in off.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "shared_signin/net.hpp"
#include "shared_signin/vault.hpp"

namespace velto::signin {

struct SigninContext {
  Vault vault;
  std::filesystem::path dir;
  std::chrono::nanoseconds lock_timeout;
  SigninHttpClient http;

  /// The shared vault, `dir` (the caller computes `signin_dir` just before), a 3 s lock
  /// time-out and a new sign-in HTTP client for `base_url` (the program's
  /// `signin_base_url` setting; see `signin_http_client`).
  static SigninContext make(std::filesystem::path dir, std::string base_url);
};

/// False exactly when VELTO_SHARED_SIGNIN, trimmed, is "0"; read afresh at every call.
bool shared_signin_enabled();

}  // namespace velto::signin
