// Why a sign-in operation of the program failed, with the text the page receives, the
// log line carries and the sign-out switch prints.
#pragma once

#include <string>
#include <string_view>

#include "shared_signin/net.hpp"

namespace velto::signin {

struct SigninFailure {
  enum class Kind { Busy, Refused, NoVault, Other };
  Kind kind = Kind::Other;
  std::string other;  // Other only: "bad-token", "bad-ticket", "unavailable", "bad-reply"

  static SigninFailure busy() { return {Kind::Busy, {}}; }
  static SigninFailure refused() { return {Kind::Refused, {}}; }
  static SigninFailure no_vault() { return {Kind::NoVault, {}}; }
  static SigninFailure with_text(std::string text) { return {Kind::Other, std::move(text)}; }

  std::string_view text() const;
  bool operator==(const SigninFailure&) const = default;
};

/// One table for every sign-in call of the mint and adopt jobs: a 401/403 is a
/// refusal, the rest keep their kind's name.
SigninFailure signin_failure_of(NetErrorKind kind);

}  // namespace velto::signin
