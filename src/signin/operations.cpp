#include "signin/operations.hpp"

#include <optional>

#include "platform/text.hpp"
#include "shared_signin/device_lock.hpp"
#include "shared_signin/marker.hpp"
#include "shared_signin/record.hpp"
#include "shared_signin/signin_log.hpp"

namespace velto::signin {
namespace {

// While a device lock taken here is held, nothing may wait for the main thread: the
// main thread may itself be waiting for this lock (the start-up hand-off), and the two
// would wait for each other for good. These operations touch only the lock, the store
// and the network.

std::expected<void, SigninFailure> store_session(const SigninContext& ctx,
                                                 const ClientSession& session) {
  const auto record = SharedRecord::make(session.user_id, session.refresh_token);
  if (!record) return std::unexpected(SigninFailure::no_vault());
  if (!ctx.vault.store(record->to_json())) return std::unexpected(SigninFailure::no_vault());
  return {};
}

// The common frame of mint and adopt: the empty-input test, the lock, then `work`.
template <class Work>
std::expected<void, SigninFailure> under_lock(const SigninContext& ctx, std::string_view input,
                                              std::string_view empty_text, Work work) {
  if (platform::trim_white_space(input).empty()) {
    return std::unexpected(SigninFailure::with_text(std::string(empty_text)));
  }
  auto lock = acquire_device_lock(ctx.dir, ctx.lock_timeout);
  if (!lock) return std::unexpected(SigninFailure::busy());
  auto result = work();
  lock->release();
  return result;
}

JobResult finish_job(std::string_view name, const std::expected<void, SigninFailure>& result) {
  if (result) {
    signin_log(std::string(name) + ": shared record written");
    return true;
  }
  const std::string text(result.error().text());
  signin_log(std::string(name) + ": " + text);
  return std::unexpected(text);
}

}  // namespace

JobResult signin_mint_job(const std::filesystem::path& dir, const std::string& access,
                          const std::string& base_url) {
  std::expected<void, SigninFailure> result;
  {
    const auto ctx = SigninContext::make(dir, base_url);
    result = under_lock(ctx, access, "bad-token", [&]() -> std::expected<void, SigninFailure> {
      // The token goes on exactly as the page sent it; trimming served only the test.
      const auto ticket = mint_ticket(ctx.http, access);
      if (!ticket) return std::unexpected(signin_failure_of(ticket.error()));
      const auto session = client_session(ctx.http, *ticket);
      if (!session) return std::unexpected(signin_failure_of(session.error()));
      return store_session(ctx, *session);
    });
  }
  return finish_job("mint", result);
}

JobResult signin_adopt_job(const std::filesystem::path& dir, const std::string& ticket,
                           const std::string& base_url) {
  std::expected<void, SigninFailure> result;
  {
    const auto ctx = SigninContext::make(dir, base_url);
    result = under_lock(ctx, ticket, "bad-ticket", [&]() -> std::expected<void, SigninFailure> {
      const auto session = client_session(ctx.http, ticket);
      if (!session) return std::unexpected(signin_failure_of(session.error()));
      return store_session(ctx, *session);
    });
  }
  return finish_job("adopt", result);
}

std::expected<bool, SigninFailure> forget_everywhere(const SigninContext& ctx) {
  auto lock = acquire_device_lock(ctx.dir, ctx.lock_timeout);
  if (!lock) return std::unexpected(SigninFailure::busy());
  const auto loaded = ctx.vault.load();
  if (!loaded) return std::unexpected(SigninFailure::no_vault());
  if (*loaded) logout_everywhere(ctx.http, (*loaded)->refresh_token);
  // Also without a record: an entry whose text did not read as one goes as well.
  if (!ctx.vault.remove()) return std::unexpected(SigninFailure::no_vault());
  write_signed_out_at(ctx.dir);
  lock->release();
  return loaded->has_value();
}

JobResult signin_forget_job(const std::filesystem::path& dir, const std::string& base_url) {
  std::expected<bool, SigninFailure> result;
  {
    const auto ctx = SigninContext::make(dir, base_url);
    result = forget_everywhere(ctx);
  }
  if (!result) {
    const std::string text(result.error().text());
    signin_log("forget: " + text);
    return std::unexpected(text);
  }
  signin_log(*result ? "forget: record removed" : "forget: no record");
  return *result;
}

}  // namespace velto::signin
