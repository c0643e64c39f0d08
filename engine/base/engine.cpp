/*
 * Builds an engine value that carries a new control but only the old program paths, and names
 * media kinds for display.
 */
#include "engine/base/engine.hpp"

#include "engine/base/kinds.hpp"

namespace tovalin::engine {

Engine with_control(const Engine& engine, EngineControl control) {
  Engine out;
  out.ffmpeg = engine.ffmpeg;
  out.ffprobe = engine.ffprobe;
  out.control = std::move(control);
  return out;
}

std::string_view to_string(MediaKind kind) { return kind == MediaKind::Video ? "video" : "audio"; }

}  // namespace tovalin::engine
