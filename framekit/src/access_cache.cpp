/*
 * Answers whether a command may run, computing an answer through check_access and keeping it under
 * command, label and origin.
 */
#include "access_cache.hpp"

namespace framekit::internal {

bool access_allowed(const AccessAuthority& authority, std::string_view command_key,
                    std::string_view label, std::string_view origin) {
  const CallerOrigin caller =
      origin == kLocalOrigin ? CallerOrigin::local() : CallerOrigin::remote(origin);
  // One label stands for both window and webview, so a pattern of either kind can grant the
  // command.
  return !check_access(authority, command_key, label, label, caller).empty();
}

bool AccessDecisionCache::allowed(const AccessAuthority& authority, std::string_view command_key,
                                  std::string_view label, std::string_view origin) {
  // A tuple of views searches the map without copying; strings are built only on a miss.
  const auto key = std::tie(command_key, label, origin);
  if (const auto found = decisions_.find(key); found != decisions_.end()) return found->second;
  const bool decision = access_allowed(authority, command_key, label, origin);
  if (decisions_.size() >= capacity_) decisions_.clear();
  decisions_.emplace(Key(command_key, label, origin), decision);
  return decision;
}

}  // namespace framekit::internal
