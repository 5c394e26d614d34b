// Edge's side of the console's origin. WebView2 has no custom schemes, so the program
// answers every request for the origin's host itself, through the view's request event:
// nothing of that host ever reaches the network, whatever wx does with handlers.
#include <WebView2.h>
#include <wx/string.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "diagnostics/diagnostic_log.hpp"
#include "page_link/app_origin.hpp"
#include "page_link/app_requests.hpp"
#include "shell/com_object.hpp"
#include "shell/origin_server.hpp"
#include "shell/read_only_stream.hpp"
#include "shell/wide_text.hpp"

// mingw's headers give these WebView2 interfaces no identifiers of their own.
#ifndef __VISUALC__
__CRT_UUID_DECL(ICoreWebView2_2, 0x9E8F0CF8, 0xE670, 0x4B5E, 0xB2, 0xBC, 0x73, 0xE0, 0x61, 0xE3,
                0x18, 0x4C)
__CRT_UUID_DECL(ICoreWebView2WebResourceRequestedEventHandler, 0xab00b74c, 0x15f1, 0x4646, 0x80,
                0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71)
#endif

namespace kelti::shell {

namespace {

class RequestHandler final
    : public ComObject<ICoreWebView2WebResourceRequestedEventHandler, RequestHandler> {
 public:
  RequestHandler(assets::AssetStore& assets, std::shared_ptr<page_link::AnswerBodies> bodies,
                 ComPtr<ICoreWebView2Environment> environment)
      : assets_(assets), bodies_(std::move(bodies)), environment_(std::move(environment)) {}
  static bool answers_to(REFIID iid) {
    return IsEqualIID(iid, __uuidof(ICoreWebView2WebResourceRequestedEventHandler));
  }

  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*,
                                   ICoreWebView2WebResourceRequestedEventArgs* args) override {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    wchar_t* uri = nullptr;
    if (FAILED(args->get_Request(request.out())) || FAILED(request->get_Uri(&uri)))
      return S_OK;
    auto url = utf8_of(uri);
    CoTaskMemFree(uri);
    if (!url)
      return S_OK;

    auto response = page_link::answer_app_request(page_link::app_origin(), *url, assets_, *bodies_);
    if (!response.error.empty())
      diagnostics::report(diagnostics::Level::Warning, "window",
                          "cannot serve " + response.path + ": " + response.error);
    IStream* content = nullptr;
    if (response.body)
      content = make_owned_stream(std::move(*response.body));
    else if (response.found())
      content = make_borrowed_stream(response.asset);
    int status = static_cast<int>(response.status);
    std::wstring reason = wide(response.reason());
    std::wstring headers = wide(response.headers());
    if (response.found() && content == nullptr) {
      // An empty 200 would pass for the file itself: the page must see that it failed.
      diagnostics::report(diagnostics::Level::Warning, "window",
                          "no stream for " + response.path + "; answered 500");
      status = 500;
      reason = L"Internal Server Error";
      headers = L"Cache-Control: no-store";
    }
    ComPtr<ICoreWebView2WebResourceResponse> answer;
    HRESULT result = environment_->CreateWebResourceResponse(content, status, reason.c_str(),
                                                             headers.c_str(), answer.out());
    if (content != nullptr)
      content->Release();
    if (SUCCEEDED(result))
      args->put_Response(answer.get());
    else
      diagnostics::report(diagnostics::Level::Warning, "window",
                          "the web view took no response for " + response.path);
    return S_OK;
  }

 private:
  friend class ComObject<ICoreWebView2WebResourceRequestedEventHandler, RequestHandler>;
  ~RequestHandler() = default;

  assets::AssetStore& assets_;
  std::shared_ptr<page_link::AnswerBodies> bodies_;
  ComPtr<ICoreWebView2Environment> environment_;
};

std::string hresult_text(const char* step, HRESULT result) {
  return std::string(step) + " failed (" + hresult_code(result) + ")";
}

}  // namespace

Done serve_app_origin(wxWebView& view, assets::AssetStore& assets,
                      std::shared_ptr<page_link::AnswerBodies> bodies) {
  auto* core = static_cast<ICoreWebView2*>(view.GetNativeBackend());
  if (core == nullptr)
    return fail("the web view has no backend yet");
  ComPtr<ICoreWebView2_2> view2;
  HRESULT result =
      core->QueryInterface(__uuidof(ICoreWebView2_2), reinterpret_cast<void**>(view2.out()));
  if (FAILED(result))
    return fail(hresult_text("ICoreWebView2_2", result));
  ComPtr<ICoreWebView2Environment> environment;
  result = view2->get_Environment(environment.out());
  if (FAILED(result))
    return fail(hresult_text("get_Environment", result));

  const std::wstring filter = wide(page_link::app_origin() + "/*");
  result =
      core->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(result))
    return fail(hresult_text("AddWebResourceRequestedFilter", result));
  auto* handler = new RequestHandler(assets, std::move(bodies), environment);
  EventRegistrationToken token{};
  result = core->add_WebResourceRequested(handler, &token);
  handler->Release();
  if (FAILED(result))
    return fail(hresult_text("add_WebResourceRequested", result));
  return {};
}

}  // namespace kelti::shell
