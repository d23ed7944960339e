/*
 * Maps network error kinds to sign-in failures, and failures to the short text that finish_job
 * logs and returns.
 */
#include "signin/failure.hpp"

namespace velto::signin {

std::string_view SigninFailure::text() const {
  switch (kind) {
    case Kind::Busy:
      return "busy";
    case Kind::Refused:
      return "refused";
    case Kind::NoVault:
      return "no-vault";
    case Kind::Other:
      break;
  }
  // A view into this object's own string, so the failure must outlive it.
  return other;
}

SigninFailure signin_failure_of(NetErrorKind kind) {
  switch (kind) {
    case NetErrorKind::Rejected:
      return SigninFailure::refused();
    case NetErrorKind::Unavailable:
      return SigninFailure::with_text("unavailable");
    case NetErrorKind::BadReply:
      break;
  }
  return SigninFailure::with_text("bad-reply");
}

}  // namespace velto::signin
