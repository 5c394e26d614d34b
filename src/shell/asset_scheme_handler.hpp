// The console's own origin: the asset table, and the bodies of large answers, each served
// once to the page that fetches it.
#pragma once

#include <wx/webview.h>

#include <memory>

#include "assets/asset_table.hpp"
#include "shell/answer_bodies.hpp"

namespace kelti::shell {

// Serves the origin to a web view: on WebKitGTK straight through WebKit's own scheme
// callback, whose response streams from the answer's blocks without a copy (wx's handler
// would copy every body once more and never free that copy); elsewhere as a wx handler.
void serve_app_origin(wxWebView& view, assets::AssetStore& assets,
                      std::shared_ptr<AnswerBodies> bodies);

}  // namespace kelti::shell
