#pragma once

#include <wx/webview.h>

#include "assets/asset_table.hpp"

namespace kelti::shell {

// Serves the asset table to the web view under the app origin.
class AssetSchemeHandler : public wxWebViewHandler {
 public:
  explicit AssetSchemeHandler(assets::AssetStore& store);
  wxFSFile* GetFile(const wxString& uri) override;

 private:
  assets::AssetStore& store_;
};

}  // namespace kelti::shell
