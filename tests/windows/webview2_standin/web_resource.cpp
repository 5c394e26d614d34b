/*
 * Implements the COM objects a WebResourceRequested handler works with and carries its answer back
 * to the driver. Headers are kept as an ordered list of name and value pairs, looked up without
 * regard to case, and handed out through iterators that own a copy. ResourceRequestedArgs stores
 * the response a handler sets and passes it on when DeferralCount finds the handlers returned and
 * no deferral open. send_answer then sends the head and, if there is content, starts a thread that
 * sends the body in chunks. The head goes out before that thread starts, so the order is response,
 * body, end.
 */
#include "web_resource.hpp"

#include <shlwapi.h>

#include <chrono>
#include <cwctype>
#include <thread>

namespace standin {

namespace {

// The sizes are compared first because std::equal is given no end for b and would read past a
// shorter one. Folding both sides makes Content-Type and content-type the same name.
bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// Narrows the view without copying, so the result points into the caller's text and must not
// outlive it. A carriage return is cut at the end only, where a CRLF line split at its line feed
// leaves one.
std::wstring_view trimmed(std::wstring_view text) {
  while (!text.empty() && (text.front() == L' ' || text.front() == L'\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\t' || text.back() == L'\r'))
    text.remove_suffix(1);
  return text;
}

// Walks a list of its own, so changing the headers it came from does not disturb a walk in
// progress. at_ runs from 0 to headers_.size(), and the latter means past the end.
class HeaderIterator final
    : public ComObject<ICoreWebView2HttpHeadersCollectionIterator, HeaderIterator> {
 public:
  static constexpr const char* kName = "ICoreWebView2HttpHeadersCollectionIterator";
  static bool answers_to(REFIID iid) {
    return is_one_of<ICoreWebView2HttpHeadersCollectionIterator>(iid);
  }
  explicit HeaderIterator(HeaderList headers) : headers_(std::move(headers)) {}

  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    if (name == nullptr || value == nullptr)
      return E_POINTER;
    // Past the end, and from the start for an empty list, neither output is written.
    if (at_ >= headers_.size())
      return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
    give_string(headers_[at_].first, name);
    return give_string(headers_[at_].second, value);
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    return give(at_ < headers_.size(), has);
  }
  // Stops at the end instead of running beyond it. With two headers the first call moves to 1 and
  // reports TRUE, the second moves to 2 and reports FALSE, and further calls stay at 2. Reaching
  // the end is still S_OK.
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override {
    if (has_next == nullptr)
      return E_POINTER;
    if (at_ < headers_.size())
      ++at_;
    *has_next = to_bool(at_ < headers_.size());
    return S_OK;
  }

 private:
  HeaderList headers_;
  std::size_t at_ = 0;
};

// Taking the list by value lets GetIterator pass its live headers and get a copy, while the
// temporary list from named is moved in.
HRESULT iterate(HeaderList headers, ICoreWebView2HttpHeadersCollectionIterator** value) {
  return give(new HeaderIterator(std::move(headers)), value);
}

// Keeps matches in list order, duplicates included. No match gives an empty list, so GetHeaders
// answers with an empty iterator and not an error. The name becomes a wstring_view, so callers
// must rule out null first.
HeaderList named(const HeaderList& headers, LPCWSTR name) {
  HeaderList found;
  for (const auto& header : headers) {
    if (same_name(header.first, name))
      found.push_back(header);
  }
  return found;
}

// The first match wins: of two Set-Cookie entries only the earlier is returned, and GetHeaders is
// the way to both. Without a match the output is set to null.
HRESULT header_value(const HeaderList& headers, LPCWSTR name, LPWSTR* value) {
  if (name == nullptr || value == nullptr)
    return E_POINTER;
  for (const auto& header : headers) {
    if (same_name(header.first, name))
      return give_string(header.second, value);
  }
  *value = nullptr;
  return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

// A name that is absent is a success with FALSE here, where header_value reports an error.
HRESULT contains(const HeaderList& headers, LPCWSTR name, BOOL* value) {
  if (name == nullptr || value == nullptr)
    return E_POINTER;
  *value = to_bool(!named(headers, name).empty());
  return S_OK;
}

// Reads the content on a thread of its own, in a multithreaded apartment, through the
// interface marshalled from the UI thread: a stream that is not agile answers through the UI
// thread's message queue, as it would under the runtime.
void read_content(std::int64_t id, IStream* marshalled, IStream* direct) {
  // This thread needs COM before it can unmarshal the stream; the CoUninitialize at the end pairs
  // with this call.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ComPtr<IStream> stream;
  HRESULT result = S_OK;
  // CoGetInterfaceAndReleaseStream also releases the marshalling stream, so nothing else here
  // does. In the other case adopt takes over the reference that came with direct.
  if (marshalled != nullptr)
    result = CoGetInterfaceAndReleaseStream(marshalled, IID_IStream,
                                            reinterpret_cast<void**>(stream.out()));
  else
    stream = ComPtr<IStream>::adopt(direct);
  const auto started = std::chrono::steady_clock::now();
  double slowest_read_ms = 0;
  std::uint64_t total = 0;
  std::string chunk(1 << 20, '\0');
  // If unmarshalling failed the loop is skipped, so the empty stream pointer is never used, and
  // the end message still goes out with 0 bytes and an error.
  while (SUCCEEDED(result)) {
    ULONG read = 0;
    const auto before = std::chrono::steady_clock::now();
    result = stream->Read(chunk.data(), static_cast<ULONG>(chunk.size()), &read);
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - before;
    slowest_read_ms = std::max(slowest_read_ms, took.count());
    // A read of zero bytes marks the end; a short read does not. If Read fills the buffer whenever
    // it can, 2,500,000 bytes go out as 1,048,576, 1,048,576 and 402,848, and a fourth read
    // returns 0.
    if (FAILED(result) || read == 0)
      break;
    send({{"op", "body"}, {"request", id}, {"length", read}}, std::string_view(chunk.data(), read));
    total += read;
  }
  // This span includes the time spent in send, while slowest_read_ms covers Read alone.
  const std::chrono::duration<double, std::milli> elapsed =
      std::chrono::steady_clock::now() - started;
  Json end = {{"op", "end"},
              {"request", id},
              {"bytes", total},
              {"readMs", elapsed.count()},
              {"slowestReadMs", slowest_read_ms}};
  if (FAILED(result)) {
    end["error"] = "IStream::Read failed (" + hresult_text(result) + ")";
  }
  send(end);
  // The stream has to be released while COM is still initialised on this thread. Left to the end
  // of the scope, its release would come after CoUninitialize.
  stream.reset();
  CoUninitialize();
}

}  // namespace

// Splits at line feeds and then at the first colon, so "Time: 10:30" gives "Time" and "10:30".
// Blank lines and lines without a colon are skipped; order and duplicates are kept.
HeaderList parse_header_lines(std::wstring_view lines) {
  HeaderList headers;
  while (!lines.empty()) {
    std::size_t end = lines.find(L'\n');
    std::wstring_view line = lines.substr(0, end);
    // The last line may have no line feed. The rest must then be made empty, because npos + 1
    // wraps to 0 and the same line would be parsed forever.
    lines = end == std::wstring_view::npos ? std::wstring_view() : lines.substr(end + 1);
    line = trimmed(line);
    const std::size_t colon = line.find(L':');
    if (line.empty() || colon == std::wstring_view::npos)
      continue;
    headers.emplace_back(std::wstring(trimmed(line.substr(0, colon))),
                         std::wstring(trimmed(line.substr(colon + 1))));
  }
  return headers;
}

// Expects an array of two-string arrays, such as [["Accept", "text/html"]]. Entries of another
// shape are dropped without an error, and a value that is not an array gives no headers.
HeaderList headers_from_json(const Json& list) {
  HeaderList headers;
  if (!list.is_array())
    return headers;
  for (const auto& pair : list) {
    if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
      headers.emplace_back(wide(pair[0].get<std::string>()), wide(pair[1].get<std::string>()));
  }
  return headers;
}

Json headers_to_json(const HeaderList& headers) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  Json list = Json::array();
  for (const auto& [name, value] : headers)
    list.push_back({narrow(name), narrow(value)});
  return list;
}

HRESULT RequestHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
  return header_value(headers_, name, value);
}
HRESULT RequestHeaders::GetHeaders(LPCWSTR name,
                                   ICoreWebView2HttpHeadersCollectionIterator** value) {
  if (name == nullptr)
    return E_POINTER;
  return iterate(named(headers_, name), value);
}
HRESULT RequestHeaders::Contains(LPCWSTR name, BOOL* value) {
  return contains(headers_, name, value);
}
// Removes each entry of that name, whatever its case, and appends the new one. Duplicates collapse
// into one, and the header moves to the end of the list.
HRESULT RequestHeaders::SetHeader(LPCWSTR name, LPCWSTR value) {
  if (name == nullptr || value == nullptr)
    return E_POINTER;
  RemoveHeader(name);
  headers_.emplace_back(name, value);
  return S_OK;
}
// Removing a name that is not there is a success.
HRESULT RequestHeaders::RemoveHeader(LPCWSTR name) {
  if (name == nullptr)
    return E_POINTER;
  std::erase_if(headers_, [&](const auto& header) { return same_name(header.first, name); });
  return S_OK;
}
HRESULT RequestHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) {
  return iterate(headers_, value);
}

// Adds without replacing, so a name can occur several times, unlike SetHeader on a request.
HRESULT ResponseHeaders::AppendHeader(LPCWSTR name, LPCWSTR value) {
  if (name == nullptr || value == nullptr)
    return E_POINTER;
  headers_.emplace_back(name, value);
  return S_OK;
}
HRESULT ResponseHeaders::Contains(LPCWSTR name, BOOL* value) {
  return contains(headers_, name, value);
}
HRESULT ResponseHeaders::GetHeader(LPCWSTR name, LPWSTR* value) {
  return header_value(headers_, name, value);
}
HRESULT ResponseHeaders::GetHeaders(LPCWSTR name,
                                    ICoreWebView2HttpHeadersCollectionIterator** value) {
  if (name == nullptr)
    return E_POINTER;
  return iterate(named(headers_, name), value);
}
HRESULT ResponseHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** value) {
  return iterate(headers_, value);
}

Request::Request(std::wstring uri, std::wstring method, ComPtr<IStream> content, HeaderList headers)
    : uri_(std::move(uri)),
      method_(std::move(method)),
      content_(std::move(content)),
      headers_(ComPtr<RequestHeaders>::adopt(new RequestHeaders(std::move(headers)))) {}

HRESULT Request::get_Uri(LPWSTR* uri) {
  return give_string(uri_, uri);
}
HRESULT Request::put_Uri(LPCWSTR uri) {
  if (uri == nullptr)
    return E_INVALIDARG;
  uri_ = uri;
  return S_OK;
}
HRESULT Request::get_Method(LPWSTR* method) {
  return give_string(method_, method);
}
HRESULT Request::put_Method(LPCWSTR method) {
  if (method == nullptr)
    return E_INVALIDARG;
  method_ = method;
  return S_OK;
}
HRESULT Request::get_Content(IStream** content) {
  return content_.copy_to(content);
}
HRESULT Request::put_Content(IStream* content) {
  content_ = ComPtr<IStream>::share(content);
  return S_OK;
}
HRESULT Request::get_Headers(ICoreWebView2HttpRequestHeaders** headers) {
  return headers_.copy_to(headers);
}

Response::Response(ComPtr<IStream> content, int status, std::wstring reason, HeaderList headers)
    : content_(std::move(content)),
      status_(status),
      reason_(std::move(reason)),
      headers_(ComPtr<ResponseHeaders>::adopt(new ResponseHeaders(std::move(headers)))) {}

HRESULT Response::get_Content(IStream** content) {
  return content_.copy_to(content);
}
HRESULT Response::put_Content(IStream* content) {
  content_ = ComPtr<IStream>::share(content);
  return S_OK;
}
HRESULT Response::get_Headers(ICoreWebView2HttpResponseHeaders** headers) {
  return headers_.copy_to(headers);
}
HRESULT Response::get_StatusCode(int* status) {
  return give(status_, status);
}
HRESULT Response::put_StatusCode(int status) {
  status_ = status;
  return S_OK;
}
HRESULT Response::get_ReasonPhrase(LPWSTR* reason) {
  return give_string(reason_, reason);
}
HRESULT Response::put_ReasonPhrase(LPCWSTR reason) {
  // Null is stored as empty text, since a wstring cannot be assigned from a null pointer.
  reason_ = reason != nullptr ? reason : L"";
  return S_OK;
}

HRESULT Deferral::Complete() {
  // The exchange lets one call through even if two threads race; later ones get
  // ERROR_INVALID_STATE. Posting the work keeps the counting in DeferralCount on the UI thread,
  // which is why its fields need no lock.
  if (completed_.exchange(true))
    return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  post_to_ui(std::move(complete_));
  return S_OK;
}

// The returned function holds a bare this, so the count must outlive it, and it must be called
// once, or open_ would drop too far.
std::function<void()> DeferralCount::take() {
  ++open_;
  return [this] {
    --open_;
    settle();
  };
}

void DeferralCount::handlers_returned() {
  returned_ = true;
  settle();
}

// Runs after each completion and after the handlers return, whichever comes last. A deferral
// completed while handlers still run brings open_ from 1 to 0, but returned_ holds the outcome
// back. settled_ is set before the call so that a nested settle cannot run done_ twice.
void DeferralCount::settle() {
  if (returned_ && open_ == 0 && !settled_) {
    settled_ = true;
    done_();
  }
}

// The callback reads response_ when it runs, not here, so the answer is the response set last, or
// none.
ResourceRequestedArgs::ResourceRequestedArgs(
    ComPtr<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
    std::function<void(ComPtr<ICoreWebView2WebResourceResponse>)> answer)
    : request_(std::move(request)),
      context_(context),
      deferrals_([this, answer = std::move(answer)] { answer(response_); }) {}

HRESULT ResourceRequestedArgs::get_Request(ICoreWebView2WebResourceRequest** request) {
  return request_.copy_to(request);
}
HRESULT ResourceRequestedArgs::get_Response(ICoreWebView2WebResourceResponse** response) {
  return response_.copy_to(response);
}
HRESULT ResourceRequestedArgs::put_Response(ICoreWebView2WebResourceResponse* response) {
  response_ = ComPtr<ICoreWebView2WebResourceResponse>::share(response);
  return S_OK;
}
HRESULT ResourceRequestedArgs::GetDeferral(ICoreWebView2Deferral** deferral) {
  if (deferral == nullptr)
    return E_POINTER;
  // The deferral keeps the arguments, whose answer it completes.
  AddRef();
  *deferral = new Deferral([this, complete = deferrals_.take()] {
    // Must come before Release, which may destroy these arguments and the DeferralCount that
    // complete works on.
    complete();
    Release();
  });
  return S_OK;
}
HRESULT ResourceRequestedArgs::get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
  return give(context_, context);
}

void send_answer(std::int64_t id, const ComPtr<ICoreWebView2WebResourceResponse>& response) {
  if (!response) {
    send({{"op", "response"}, {"request", id}, {"none", true}});
    return;
  }
  int status = 0;
  response->get_StatusCode(&status);
  LPWSTR reason = nullptr;
  response->get_ReasonPhrase(&reason);
  Json head = {{"op", "response"}, {"request", id}, {"status", status}, {"reason", ""}};
  if (reason != nullptr) {
    head["reason"] = narrow(reason);
    CoTaskMemFree(reason);
  }
  HeaderList headers;
  ComPtr<ICoreWebView2HttpResponseHeaders> header_object;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
  // A failure at any step leaves the headers gathered so far, perhaps none, and the answer is
  // still sent.
  if (SUCCEEDED(response->get_Headers(header_object.out())) && header_object &&
      SUCCEEDED(header_object->GetIterator(iterator.out())) && iterator) {
    BOOL has = FALSE;
    while (SUCCEEDED(iterator->get_HasCurrentHeader(&has)) && has) {
      LPWSTR name = nullptr;
      LPWSTR value = nullptr;
      if (SUCCEEDED(iterator->GetCurrentHeader(&name, &value)))
        headers.emplace_back(name != nullptr ? name : L"", value != nullptr ? value : L"");
      CoTaskMemFree(name);
      CoTaskMemFree(value);
      BOOL next = FALSE;
      // Going on after a failed move could read the same header again without end.
      if (FAILED(iterator->MoveNext(&next)))
        break;
    }
  }
  head["headers"] = headers_to_json(headers);
  ComPtr<IStream> content;
  response->get_Content(content.out());
  head["content"] = static_cast<bool>(content);
  send(head);
  // No worker is started without content, so the end message is sent from here to close the
  // response.
  if (!content) {
    send({{"op", "end"}, {"request", id}, {"bytes", 0}});
    return;
  }
  IStream* marshalled = nullptr;
  IStream* direct = nullptr;
  // Has to happen on this thread, where the stream's interface is in use, before the worker can
  // unmarshal it.
  const HRESULT result =
      CoMarshalInterThreadInterfaceInStream(IID_IStream, content.get(), &marshalled);
  if (FAILED(result)) {
    log("webview2-standin: the response stream could not be marshalled to a worker thread; it is "
        "read there directly");
    content.copy_to(&direct);
  }
  // The worker takes over the reference behind whichever pointer is set. Nothing waits for the
  // detached thread.
  std::thread(read_content, id, marshalled, direct).detach();
}

}  // namespace standin
