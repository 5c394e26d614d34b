// The window's side of its helper in the web process (WebKitGTK only): loads the helper into
// the web view's processes, learns when a page has it, and sends large answers to it.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "bridge/wire.hpp"
#include "page_link/sealed_answer.hpp"

namespace kelti::shell {

class PageExtensionLink {
 public:
  // Has WebKit load the helper into every web process it starts for `context`, when the
  // helper is installed beside the program; says whether it is. Call it before the first
  // web view of the context loads anything.
  static bool load_into(WebKitWebContext* context);

  // Listens for the helper's word that `view`'s page has it.
  void watch(WebKitWebView* view);
  // True once the page has the helper; read from any thread.
  bool ready() const { return ready_.load(std::memory_order_acquire); }
  // Sends the answer of call `id` of document `token` to the helper (UI thread only); fails
  // with why it could not be sent.
  Done send(WebKitWebView* view, const std::string& token, std::int64_t id, bool ok,
            bridge::wire::BodyKind kind, const page_link::SealedAnswer& bytes);

 private:
  std::atomic<bool> ready_{false};
};

}  // namespace kelti::shell
