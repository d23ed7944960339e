// The application host: the host of the built-in start address, which decides which
// addresses the program's own commands and the own-page test accept.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/url.hpp"

namespace velto {

class AppHost {
 public:
  /// The host of `start_address`; none when it does not parse or has no host.
  static std::optional<AppHost> of(std::string_view start_address);

  /// Whether the address is https on this host, byte for byte as the URL parser
  /// writes hosts. Port, user, path, query and fragment are not compared.
  bool admits(const platform::Url& url) const;
  /// The same for an address still to be parsed; false when it does not parse.
  bool admits(std::string_view url) const;

  /// The start address as the URL parser writes it back out.
  const std::string& start_address() const { return start_address_; }

 private:
  AppHost(std::string host, std::string start_address);

  std::string host_;
  std::string start_address_;
};

/// The built-in start address's host, parsed on first use; none when the built-in
/// address is broken.
const std::optional<AppHost>& app_host();

}  // namespace velto
