// The compiled-in context of velto-gorvane, built as values of the shell's types.
#pragma once

#include <expected>

#include "context/error.hpp"
#include "framekit/app_context.hpp"
#include "framekit/assets.hpp"

namespace velto {

/// The table of embedded assets: the placeholder page "/index.html", no policy hashes.
framekit::EmbeddedAssetTable build_asset_table();

/// The whole context from constants; reads no file, variable or argument. Fails only
/// if a constant of this program is wrong, which the tests rule out.
std::expected<framekit::AppContext, ContextError> try_build_app_context(
    framekit::EmbeddedAssetTable assets);

/// `try_build_app_context`, ending the process with a message should it ever fail:
/// no part of a broken context may reach the shell.
framekit::AppContext build_app_context(framekit::EmbeddedAssetTable assets);

}  // namespace velto
