#pragma once
// The built page, compiled in by the asset embedder (tools/embed_assets.cpp).
#include "shell/assets.hpp"

namespace corvala::app {

shell::EmbeddedAssets embedded_page();

// The small stand-in page of the end-to-end tests (builds with test hooks only).
shell::EmbeddedAssets embedded_fixture_page();

}  // namespace corvala::app
