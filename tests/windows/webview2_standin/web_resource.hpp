// Requests, responses and their headers, as the WebResourceRequested event hands them over,
// and the answer's way back to Chromium: its content stream is read on a worker thread, as
// the runtime reads it, so a stream that is not agile waits for the UI thread as it would there.
#pragma once

#include <WebView2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "com.hpp"
#include "driver_link.hpp"

namespace standin {

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

// "Name: value" lines, as CreateWebResourceResponse takes them.
HeaderList parse_header_lines(std::wstring_view lines);
HeaderList headers_from_json(const Json& list);
Json headers_to_json(const HeaderList& headers);

class RequestHeaders final : public ComObject<ICoreWebView2HttpRequestHeaders, RequestHeaders> {
 public:
  static constexpr const char* kName = "ICoreWebView2HttpRequestHeaders";
  static bool answers_to(REFIID iid) { return is_one_of<ICoreWebView2HttpRequestHeaders>(iid); }
  explicit RequestHeaders(HeaderList headers) : headers_(std::move(headers)) {}
  const HeaderList& list() const { return headers_; }

  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                       ICoreWebView2HttpHeadersCollectionIterator** value) override;
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override;
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) override;

 private:
  HeaderList headers_;
};

class ResponseHeaders final : public ComObject<ICoreWebView2HttpResponseHeaders, ResponseHeaders> {
 public:
  static constexpr const char* kName = "ICoreWebView2HttpResponseHeaders";
  static bool answers_to(REFIID iid) { return is_one_of<ICoreWebView2HttpResponseHeaders>(iid); }
  explicit ResponseHeaders(HeaderList headers) : headers_(std::move(headers)) {}

  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override;
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                       ICoreWebView2HttpHeadersCollectionIterator** value) override;
  HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) override;

 private:
  HeaderList headers_;
};

class Request final : public ComObject<ICoreWebView2WebResourceRequest, Request> {
 public:
  static constexpr const char* kName = "ICoreWebView2WebResourceRequest";
  static bool answers_to(REFIID iid) { return is_one_of<ICoreWebView2WebResourceRequest>(iid); }
  Request(std::wstring uri, std::wstring method, ComPtr<IStream> content, HeaderList headers);

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override;
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override;
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override;
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override;

 private:
  std::wstring uri_;
  std::wstring method_;
  ComPtr<IStream> content_;
  ComPtr<RequestHeaders> headers_;
};

class Response final : public ComObject<ICoreWebView2WebResourceResponse, Response> {
 public:
  static constexpr const char* kName = "ICoreWebView2WebResourceResponse";
  static bool answers_to(REFIID iid) { return is_one_of<ICoreWebView2WebResourceResponse>(iid); }
  Response(ComPtr<IStream> content, int status, std::wstring reason, HeaderList headers);

  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override;
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override;
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override;
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override;
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override;
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override;
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override;

 private:
  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_;
  ComPtr<ResponseHeaders> headers_;
};

// A deferral of an event's outcome: `complete` runs on the UI thread, later, once.
class Deferral final : public ComObject<ICoreWebView2Deferral, Deferral> {
 public:
  static constexpr const char* kName = "ICoreWebView2Deferral";
  static bool answers_to(REFIID iid) { return is_one_of<ICoreWebView2Deferral>(iid); }
  explicit Deferral(std::function<void()> complete) : complete_(std::move(complete)) {}

  HRESULT STDMETHODCALLTYPE Complete() override;

 private:
  std::function<void()> complete_;
  std::atomic<bool> completed_{false};
};

// Counts the deferrals an event's handlers took; `done` runs once all handlers have
// returned and every deferral is complete.
class DeferralCount {
 public:
  explicit DeferralCount(std::function<void()> done) : done_(std::move(done)) {}
  // One more deferral; the function it returns completes it (on the UI thread).
  std::function<void()> take();
  void handlers_returned();

 private:
  void settle();

  std::function<void()> done_;
  int open_ = 0;
  bool returned_ = false;
  bool settled_ = false;
};

class ResourceRequestedArgs final
    : public ComObject<ICoreWebView2WebResourceRequestedEventArgs, ResourceRequestedArgs> {
 public:
  static constexpr const char* kName = "ICoreWebView2WebResourceRequestedEventArgs";
  static bool answers_to(REFIID iid) {
    return is_one_of<ICoreWebView2WebResourceRequestedEventArgs>(iid);
  }
  ResourceRequestedArgs(ComPtr<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                        std::function<void(ComPtr<ICoreWebView2WebResourceResponse>)> answer);
  // After the last handler has returned.
  void handlers_returned() { deferrals_.handlers_returned(); }

  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override;
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override;
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override;
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override;
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override;

 private:
  ComPtr<Request> request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
  DeferralCount deferrals_;
};

// Sends the program's answer to request `id` to the driver, on the UI thread: its status,
// reason and headers now, its content from a worker thread that reads the stream as the
// runtime does. No response: the request goes on as if the program had not seen it.
void send_answer(std::int64_t id, const ComPtr<ICoreWebView2WebResourceResponse>& response);

}  // namespace standin
