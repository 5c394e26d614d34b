#include "shell/asset_scheme_handler.hpp"

#include <wx/filesys.h>
#include <wx/mstream.h>

#include <iostream>

#include "shell/app_origin.hpp"

namespace kelti::shell {

AssetSchemeHandler::AssetSchemeHandler(assets::AssetStore& store)
    : wxWebViewHandler(wxString::FromUTF8(kAssetScheme.data(), kAssetScheme.size())),
      store_(store) {}

wxFSFile* AssetSchemeHandler::GetFile(const wxString& uri) {
  try {
    auto asset = store_.get(path_of_app_url(uri.utf8_string()));
    // wx 3.2 never deletes the wxFSFile returned here, so the bytes stay in the store's
    // cache and the stream only points at them.
    auto* stream = new wxMemoryInputStream(asset.bytes.data(), asset.bytes.size());
    return new wxFSFile(stream, uri,
                        wxString::FromUTF8(asset.content_type.data(), asset.content_type.size()),
                        wxEmptyString, wxDateTime::Now());
  } catch (const std::exception& error) {
    std::cerr << "kelti tool: cannot serve " << uri.utf8_string() << ": " << error.what() << "\n";
    return nullptr;
  }
}

}  // namespace kelti::shell
