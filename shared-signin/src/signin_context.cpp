/*
 * Bundles what a sign-in works with and reads the switch that turns it off.
 */
#include "shared_signin/signin_context.hpp"

#include "platform/env.hpp"
#include "platform/text.hpp"

namespace velto::signin {

SigninContext SigninContext::make(std::filesystem::path dir, std::string base_url) {
  return SigninContext{Vault::shared(), std::move(dir), std::chrono::seconds(3),
                       signin_http_client(std::move(base_url))};
}

bool shared_signin_enabled() {
  const auto value = platform::env_var("VELTO_SHARED_SIGNIN");
  if (!value) return true;
  // Only "0", with or without surrounding white space, disables it; "false" does not.
  return platform::trim_white_space(*value) != "0";
}

}  // namespace velto::signin
