#include "app_context_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "context/app_context.hpp"

namespace velto {
namespace {

struct StartData {
  framekit::EmbeddedAssetTable assets;
  // Shared with the starting thread, which reads it only after joining.
  std::shared_ptr<std::optional<framekit::AppContext>> cell;
};

framekit::AppContext app_context_entry(framekit::EmbeddedAssetTable assets) {
  return build_app_context(std::move(assets));
}

void* app_context_thread_main(void* raw) {
  std::unique_ptr<StartData> data(static_cast<StartData*>(raw));
  data->cell->emplace(app_context_entry(std::move(data->assets)));
  return nullptr;
}

[[noreturn]] void fail_thread(int error) {
  std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(error));
  std::abort();
}

}  // namespace

framekit::AppContext build_context_on_thread() {
  auto cell = std::make_shared<std::optional<framekit::AppContext>>();
  auto data = std::make_unique<StartData>(StartData{build_asset_table(), cell});

  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr); err != 0) fail_thread(err);
  if (int err = pthread_attr_setstacksize(&attr, kAppContextStackBytes); err != 0) fail_thread(err);
  pthread_t thread;
  const int err = pthread_create(&thread, &attr, app_context_thread_main, data.get());
  pthread_attr_destroy(&attr);
  if (err != 0) fail_thread(err);
  data.release();  // the thread owns its start data now
  pthread_join(thread, nullptr);
  if (!cell->has_value()) std::abort();
  return std::move(**cell);
}

}  // namespace velto
