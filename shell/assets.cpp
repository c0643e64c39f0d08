#include "shell/assets.hpp"

#include "shell/protocol.hpp"

#include <gio/gio.h>

#include <array>
#include <utility>

extern "C" GResource* tovalin_ui_get_resource(void);

namespace tovalin::shell {
namespace {

constexpr std::string_view kResourcePrefix = "/io/tovalin/ui";

GBytes* lookup(const std::string& path) {
  std::string full = std::string(kResourcePrefix) + path;
  return g_resource_lookup_data(tovalin_ui_get_resource(), full.c_str(),
                                G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

void finish_not_found(WebKitURISchemeRequest* request, const char* what) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", what);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void finish_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const std::string& mime, const char* cache) {
  gsize size = 0;
  g_bytes_get_data(bytes, &size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Cache-Control", cache);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // Only the interface's own files may run, load or be framed in the page.
  static const std::string kPolicy = protocol::content_security_policy();
  soup_message_headers_append(headers, "Content-Security-Policy", kPolicy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// A timeline file from memory. The bytes stay alive while WebKit reads
// them: the response holds its own reference to the shared buffer.
void serve_timeline(WebKitURISchemeRequest* request, const TimelineSource* timelines,
                    const protocol::TimelineRoute& route) {
  auto found = timelines && *timelines ? (*timelines)(route.id, route.name) : std::nullopt;
  if (!found || !found->first) {
    finish_not_found(request, "not found");
    return;
  }
  auto* keep = new std::shared_ptr<const std::string>(found->first);
  GBytes* bytes = g_bytes_new_with_free_func(
      (*keep)->data(), (*keep)->size(),
      [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }, keep);
  // A handle names one version of one file: its pieces never change.
  finish_bytes(request, bytes, found->second, "private, max-age=3600, immutable");
  g_bytes_unref(bytes);
}

void handle_request(WebKitURISchemeRequest* request, gpointer data) {
  // Only the application's own host is served: tovalin://app/...
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view uri_view = uri ? uri : "";
  std::string prefix = std::string(kAppOrigin) + "/";
  if (uri_view != kAppOrigin && uri_view.substr(0, prefix.size()) != prefix) {
    finish_not_found(request, "unknown host");
    return;
  }

  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path && *raw_path ? raw_path : "/";
  // The path comes percent-decoded from WebKit; refuse anything that could
  // step outside the bundle, though a resource lookup has no parent folder.
  if (path.find("..") != std::string::npos || path.find('\0') != std::string::npos) {
    finish_not_found(request, "invalid path");
    return;
  }
  const auto route = protocol::timeline_route(path);
  if (route.kind == protocol::TimelineRoute::Kind::invalid) {
    finish_not_found(request, "not found");
    return;
  }
  if (route.kind == protocol::TimelineRoute::Kind::file) {
    serve_timeline(request, static_cast<const TimelineSource*>(data), route);
    return;
  }
  if (path.back() == '/') path += "index.html";

  GBytes* bytes = lookup(path);
  std::string served = path;
  if (!bytes) {
    // A single-page interface: routes without a file extension load the page.
    auto slash = path.rfind('/');
    if (path.find('.', slash) == std::string::npos) {
      served = "/index.html";
      bytes = lookup(served);
    }
  }
  if (!bytes) {
    finish_not_found(request, "not found");
    return;
  }

  finish_bytes(request, bytes, mime_type_for(served), "no-cache");
  g_bytes_unref(bytes);
}

}  // namespace

std::string mime_type_for(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext) return std::string(type);
  }
  return "application/octet-stream";
}

void register_asset_scheme(WebKitWebContext* context, TimelineSource timelines) {
  std::string scheme(kScheme);
  auto* source = new TimelineSource(std::move(timelines));
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), handle_request, source,
                                         [](gpointer data) { delete static_cast<TimelineSource*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure, CORS-enabled scheme, so module scripts and fetches of the
  // page's own files behave as they do over HTTPS.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tovalin::shell
