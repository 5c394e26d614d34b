#include "page_link/app_requests.hpp"

#include <exception>

#include "page_link/app_origin.hpp"

namespace kelti::page_link {

namespace {

const char* body_type(bridge::wire::BodyKind kind) {
  return kind == bridge::wire::BodyKind::Text ? "text/plain; charset=utf-8"
                                              : "application/json; charset=utf-8";
}

}  // namespace

std::string AppResponse::headers() const {
  std::string lines;
  if (found())
    lines = "Content-Type: " + content_type + "\r\n";
  // A body is one call's answer, served once: no cache may keep it. The assets are the
  // program's own and change only with it.
  lines += body ? "Cache-Control: no-store\r\n" : "Cache-Control: no-cache\r\n";
  lines += "X-Content-Type-Options: nosniff";
  return lines;
}

const char* AppResponse::reason() const {
  return found() ? "OK" : "Not Found";
}

AppResponse answer_app_request(std::string_view origin, std::string_view url,
                               assets::AssetStore& assets, AnswerBodies& bodies) {
  AppResponse response;
  if (!is_url_of(origin, url)) {
    response.path = std::string(url);
    return response;
  }
  response.path = path_in_origin(origin, url);
  const std::string_view path = assets::path_of(response.path);
  if (AnswerBodies::is_body_path(path)) {
    if (auto body = bodies.take(path)) {
      response.status = AppResponse::Status::Ok;
      response.content_type = body_type(body->kind);
      response.body = std::move(body->bytes);
    }
    return response;
  }
  try {
    auto asset = assets.get(path);
    response.status = AppResponse::Status::Ok;
    response.content_type = std::string(asset.content_type);
    response.asset = asset.bytes;
  } catch (const std::exception& error) {
    response.error = error.what();
  }
  return response;
}

}  // namespace kelti::page_link
