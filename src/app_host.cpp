#include "app_host.hpp"

#include "context/settings.hpp"

namespace velto {

AppHost::AppHost(std::string host, std::string start_address)
    : host_(std::move(host)), start_address_(std::move(start_address)) {}

std::optional<AppHost> AppHost::of(std::string_view start_address) {
  const auto parsed = platform::url_parse(start_address);
  if (!parsed) return std::nullopt;
  auto host = platform::url_host(*parsed);
  if (!host) return std::nullopt;
  return AppHost(std::move(*host), parsed->href());
}

bool AppHost::admits(const platform::Url& url) const {
  const auto host = platform::url_host(url);
  return url.scheme == "https" && host && *host == host_;
}

bool AppHost::admits(std::string_view url) const {
  const auto parsed = platform::url_parse(url);
  return parsed && admits(*parsed);
}

const std::optional<AppHost>& app_host() {
  static const std::optional<AppHost> host = AppHost::of(settings::builtin_start_address);
  return host;
}

}  // namespace velto
