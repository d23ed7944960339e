#include "signin/commands.hpp"

#include <memory>
#include <string>

#include "context/settings.hpp"
#include "framekit/runtime.hpp"
#include "framekit/shell.hpp"
#include "platform/url.hpp"
#include "router.hpp"
#include "shared_signin/marker.hpp"
#include "shared_signin/signin_dir.hpp"
#include "shared_signin/signin_log.hpp"
#include "signin/handoff.hpp"
#include "signin/operations.hpp"

namespace velto::signin {
namespace {

using framekit::Invocation;

// A call that waits for a blocking job. When the job's result is lost (the job never
// ran, or its continuation was dropped), the call still gets its one answer.
struct PendingCall {
  explicit PendingCall(Invocation call) : inv(std::move(call)) {}
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() {
    if (!inv.answered()) framekit::reject(inv, "worker");
  }
  Invocation inv;
};
using Pending = std::unique_ptr<PendingCall>;
using Done = std::move_only_function<void(Pending, JobResult)>;

// Runs `job` on the blocking pool and continues with `done` on the worker pool, so
// the task's worker thread is free while the job waits.
template <class Job>
void after_job(Invocation& inv, Job job, Done done) {
  auto pending = std::make_unique<PendingCall>(std::move(inv));
  framekit::runtime_join(
      framekit::runtime_spawn_blocking(std::move(job)),
      [pending = std::move(pending), done = std::move(done)](JobResult result) mutable {
        done(std::move(pending), std::move(result));
      });
}

void answer(Pending call, const JobResult& result) {
  if (result) return framekit::reply(call->inv, *result);
  framekit::reject(call->inv, result.error());
}

// Shared by both forget commands: false at once when shared sign-in is off.
void run_signin_forget(Invocation& inv, Done done) {
  if (!shared_signin_enabled()) {
    return done(std::make_unique<PendingCall>(std::move(inv)), false);
  }
  after_job(
      inv, [dir = signin_dir()] { return signin_forget_job(dir); }, std::move(done));
}

// Reads the calling window, then the text argument `key`, then applies the own-page
// test; the job gets the text as the page sent it.
template <class JobFn>
void own_page_text_job(Invocation& inv, const char* key, JobFn job_fn) {
  const auto window = framekit::shell_calling_window(inv);
  if (!window) return framekit::reject(inv, window.error());
  const auto text = framekit::shell_arg_string(inv, key);
  if (!text) return framekit::reject(inv, text.error());
  if (!is_own_page(inv)) return framekit::reject(inv, "no");
  if (!shared_signin_enabled()) return framekit::reply(inv, false);
  after_job(
      inv, [dir = signin_dir(), value = text->get(), job_fn] { return job_fn(dir, value); },
      answer);
}

void task_signin_share(Invocation& inv) {
  own_page_text_job(inv, "ticket", [](const std::filesystem::path& dir, const std::string& k) {
    return signin_adopt_job(dir, k);
  });
}

void task_signin_forget(Invocation& inv) { run_signin_forget(inv, answer); }

void task_signin_forget_here(Invocation& inv) {
  const auto window = framekit::shell_calling_window(inv);
  if (!window) return framekit::reject(inv, window.error());
  if (!is_own_page(inv)) return framekit::reject(inv, "no");
  run_signin_forget(inv, [](Pending call, JobResult result) {
    if (!result) return framekit::reject(call->inv, result.error());
    // The marker this forget has just raised is answered here, not by the watchers.
    (void)last_signed_out_at().exchange(read_signed_out_at(signin_dir()));
    signin_log("forget: this app clears its cookies now");
    const auto webview = framekit::shell_calling_webview(call->inv);
    // WebKit clears asynchronously: a navigation sent before the clearing has finished
    // can still carry the old session cookie, so it waits for the completion.
    framekit::webview_clear_browsing_data(
        webview, [call = std::move(call), webview, existed = *result](auto) mutable {
          if (const auto start = platform::url_parse(settings::builtin_start_address)) {
            (void)framekit::webview_navigate(webview, start->href());
          }
          framekit::reply(call->inv, existed);
        });
  });
}

}  // namespace

void velto_signin_state(Invocation& inv) {
  const auto window = framekit::shell_calling_window(inv);
  if (!window) return framekit::reject(inv, window.error());
  if (!is_own_page(inv)) return framekit::reject(inv, "no");
  bool signed_in = false;
  if (shared_signin_enabled()) {
    const auto ctx = SigninContext::make(signin_dir(), program_signin_base());
    const auto loaded = ctx.vault.load();
    signed_in = loaded && loaded->has_value();
  }
  framekit::reply(inv, nlohmann::json{{"signed_in", signed_in}});
}

void task_signin_mint(Invocation& inv) {
  own_page_text_job(inv, "access", [](const std::filesystem::path& dir, const std::string& a) {
    return signin_mint_job(dir, a);
  });
}

void spawn_signin_share(Invocation& inv) { spawn_command_task(inv, task_signin_share); }
void spawn_signin_forget(Invocation& inv) { spawn_command_task(inv, task_signin_forget); }
void spawn_signin_forget_here(Invocation& inv) { spawn_command_task(inv, task_signin_forget_here); }

}  // namespace velto::signin
