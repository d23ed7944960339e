#include "signin/handoff.hpp"

#include <expected>

#include "shared_signin/device_lock.hpp"
#include "shared_signin/marker.hpp"
#include "shared_signin/next_url.hpp"
#include "shared_signin/record.hpp"
#include "shared_signin/signin_dir.hpp"
#include "shared_signin/signin_log.hpp"

namespace velto::signin {
namespace {

HandoffFailure handoff_failure_of(NetErrorKind kind) {
  return kind == NetErrorKind::Rejected ? HandoffFailure::Refused : HandoffFailure::Offline;
}

// Runs with the device lock held, on the main thread before any window exists: nothing
// here may wait for the event loop.
std::expected<std::string, HandoffFailure> trade_record(const SigninContext& ctx,
                                                        std::string_view start_address) {
  const auto loaded = ctx.vault.load();
  if (!loaded) return std::unexpected(HandoffFailure::NoVault);
  if (!*loaded) return std::unexpected(HandoffFailure::NoRecord);
  const SharedRecord& record = **loaded;

  const auto refreshed = refresh_session(ctx.http, record.refresh_token);
  if (!refreshed) {
    if (refreshed.error() == NetErrorKind::Rejected) (void)ctx.vault.remove();
    return std::unexpected(handoff_failure_of(refreshed.error()));
  }
  // The old refresh token is spent once the server has answered: the rotated record
  // must be stored before anything else can fail.
  const auto rotated = SharedRecord::make(record.user_id, refreshed->refresh_token);
  if (!rotated) return std::unexpected(HandoffFailure::NoVault);
  if (!ctx.vault.store(rotated->to_json())) return std::unexpected(HandoffFailure::NoVault);

  const auto ticket = mint_ticket(ctx.http, refreshed->access_token);
  if (!ticket) {
    if (ticket.error() == NetErrorKind::Rejected) (void)ctx.vault.remove();
    return std::unexpected(handoff_failure_of(ticket.error()));
  }
  auto address = session_url(ctx.http, *ticket, sanitize_next(start_address));
  if (!address) return std::unexpected(HandoffFailure::Offline);
  return std::move(*address);
}

}  // namespace

std::atomic<std::int64_t>& last_signed_out_at() {
  static std::atomic<std::int64_t> value{0};
  return value;
}

std::string_view handoff_failure_text(HandoffFailure failure) {
  switch (failure) {
    case HandoffFailure::NoRecord:
      return "no-record";
    case HandoffFailure::Refused:
      return "refused";
    case HandoffFailure::Offline:
      return "offline";
    case HandoffFailure::Busy:
      return "busy";
    case HandoffFailure::NoVault:
      break;
  }
  return "no-vault";
}

std::optional<std::string> start_handoff(std::string_view start_address,
                                         const std::string& base_url) {
  std::expected<std::string, HandoffFailure> result;
  {
    const auto dir = signin_dir();
    const auto ctx = SigninContext::make(dir, base_url);
    // Before the lock and whatever follows: a sign-out made before this process started
    // is never answered by its watchers.
    (void)last_signed_out_at().exchange(read_signed_out_at(dir));
    auto lock = acquire_device_lock(dir, ctx.lock_timeout);
    if (!lock) {
      result = std::unexpected(HandoffFailure::Busy);
    } else {
      result = trade_record(ctx, start_address);
      lock->release();
    }
  }
  if (!result) {
    signin_log("start: own sign-in (" + std::string(handoff_failure_text(result.error())) + ")");
    return std::nullopt;
  }
  signin_log("start: shared session \u2192 ticket hand-off");
  return std::move(*result);
}

}  // namespace velto::signin
