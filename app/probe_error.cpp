/*
 * Turns engine discovery and probe failures into ProbeError records with a code, a user-facing
 * message and suggestion, and the raw detail. It also runs the probe command's body, which answers
 * either the media summary or one of these records as JSON.
 */
#include "app/probe_error.hpp"

#include "app/log_format.hpp"
#include "engine/probe/discovery.hpp"
#include "engine/probe/media.hpp"
#include "engine/text.hpp"

namespace tovalin::app {

// The checks run in order and the first match wins, so a text holding both phrases is
// UNSUPPORTED_MEDIA. full_text includes the nested causes, so a phrase found only in a cause also
// matches.
ProbeError ProbeError::from_probe(Error error) {
  ProbeError e;
  e.detail = error.full_text();
  if (e.detail.find("no usable video or audio stream") != std::string::npos) {
    e.code = "UNSUPPORTED_MEDIA";
    e.message = "文件里没有可用的视频或音频";
    e.suggestion = "请选择受支持的媒体文件。";
  } else if (e.detail.find("sidecar does not exist") != std::string::npos) {
    e.code = "ENGINE_UNAVAILABLE";
    e.message = "媒体引擎不可用";
    e.suggestion = "请重新安装 Tovalin，或联系开发者检查 FFmpeg 文件。";
  } else {
    e.code = "INPUT_UNREADABLE";
    e.message = "无法读取这个文件";
    e.suggestion = "请确认文件存在、未损坏，并且当前用户有读取权限。";
  }
  logger_for("tovalin_app_lib")->error("event=media_probe_failed code={} detail={}", e.code, debug_quoted(e.detail));
  return e;
}

ProbeError ProbeError::internal(std::string detail) {
  return ProbeError{"INTERNAL_ERROR", "读取文件时发生内部错误", "请重试；如果问题持续出现，请查看技术详情。",
                    std::move(detail)};
}

ProbeError probe_join_failed(const std::string& detail) {
  logger_for("tovalin_app_lib")->error("event=media_probe_join_failed detail={}", debug_quoted(detail));
  return ProbeError::internal(detail);
}

nlohmann::ordered_json ProbeError::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["code"] = code;
  j["message"] = message;
  j["suggestion"] = suggestion;
  // The detail may hold bytes that are not UTF-8, for example from a file path, and nlohmann's
  // dump throws on invalid UTF-8 by default.
  j["detail"] = engine::utf8_lossy(detail);
  return j;
}

ProbeAnswer probe_media_blocking(std::optional<std::filesystem::path> resource_dir,
                                 const std::filesystem::path& path) {
  // The engine is discovered again on every call. Any exception is caught and answered as an
  // INTERNAL_ERROR record, so the caller always gets a ProbeAnswer.
  try {
    auto engine = engine::discover_with_resource_dir(std::move(resource_dir));
    if (!engine) return {false, ProbeError::from_probe(std::move(engine).error()).to_json()};
    auto info = engine::probe_media(*engine, path);
    if (!info) return {false, ProbeError::from_probe(std::move(info).error()).to_json()};
    return {true, engine::to_json(*info)};
  } catch (const std::exception& e) {
    return {false, probe_join_failed(e.what()).to_json()};
  } catch (...) {
    return {false, probe_join_failed("unknown failure").to_json()};
  }
}

}  // namespace tovalin::app
