// COM for the stand-in's objects: one reference count shared by every thread, the
// interfaces each object answers to, owners of references, the handler lists of events,
// and the one way out for every method the stand-in does not model.
#pragma once

#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webview2_iids.hpp"

namespace standin {

// The stand-in's answer to every method it does not model: the name goes to its log and to
// the driver, which fails the run, and the caller gets E_NOTIMPL.
HRESULT not_implemented(const char* name);

// One line per method the stand-in does not model.
#define STANDIN_NOT_MODELED(Interface, Method, ...)             \
  HRESULT STDMETHODCALLTYPE Method(__VA_ARGS__) override {      \
    return ::standin::not_implemented(#Interface "::" #Method); \
  }

// A QueryInterface the object refused: for a WebView2 interface, the driver records it, as
// an older runtime's answer the program must cope with.
void not_answered(const char* object, REFIID iid);

template <class... Interfaces>
bool is_one_of(REFIID iid) {
  return (IsEqualIID(iid, __uuidof(Interfaces)) || ...);
}

// `Derived` names itself (kName) and the interfaces it answers to besides IUnknown
// (answers_to); it is made with one reference, which its maker owns.
template <class Interface, class Derived>
class ComObject : public Interface {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr)
      return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || Derived::answers_to(iid)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    not_answered(Derived::kName, iid);
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0)
      delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// Owns one reference of a COM object.
template <class Interface>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over the reference that the caller owns.
  static ComPtr adopt(Interface* object) {
    ComPtr owner;
    owner.object_ = object;
    return owner;
  }
  // Takes a reference of its own.
  static ComPtr share(Interface* object) {
    if (object != nullptr)
      object->AddRef();
    return adopt(object);
  }
  ComPtr(const ComPtr& other) : object_(other.object_) {
    if (object_ != nullptr)
      object_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComPtr() { reset(); }

  void reset() {
    if (Interface* object = std::exchange(object_, nullptr))
      object->Release();
  }
  Interface* get() const { return object_; }
  Interface* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  Interface** out() {
    reset();
    return &object_;
  }
  // Hands the caller a reference of its own through an out-parameter.
  template <class Target>
  HRESULT copy_to(Target** target) const {
    if (target == nullptr)
      return E_POINTER;
    *target = object_;
    if (object_ != nullptr)
      object_->AddRef();
    return S_OK;
  }

 private:
  Interface* object_ = nullptr;
};

std::int64_t next_token();

// The handlers of one event, called in the order they were added. A handler removed by an
// earlier one while the event runs is not called.
template <class Handler>
class Handlers {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr)
      return E_POINTER;
    token->value = next_token();
    entries_.push_back({token->value, ComPtr<Handler>::share(handler)});
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    std::erase_if(entries_, [&](const Entry& entry) { return entry.token == token.value; });
    return S_OK;
  }
  bool empty() const { return entries_.empty(); }
  void clear() { entries_.clear(); }

  template <class... Arguments>
  void fire(Arguments... arguments) {
    const std::vector<Entry> snapshot = entries_;
    for (const Entry& entry : snapshot) {
      const bool still_there = std::any_of(entries_.begin(), entries_.end(),
                                           [&](const Entry& e) { return e.token == entry.token; });
      if (still_there)
        entry.handler->Invoke(arguments...);
    }
  }

 private:
  struct Entry {
    std::int64_t token;
    ComPtr<Handler> handler;
  };
  std::vector<Entry> entries_;
};

// add_<Event> and remove_<Event> over one handler list.
#define STANDIN_EVENT(Name, Handler, list)                                                         \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
    return list.add(handler, token);                                                               \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                 \
    return list.remove(token);                                                                     \
  }

// UTF-8 and UTF-16. Lone surrogates become U+FFFD on the way to UTF-8.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view text);

// A copy in CoTaskMemAlloc'd memory, for an LPWSTR out-parameter.
HRESULT give_string(std::wstring_view text, LPWSTR* out);

// A value through an out-parameter.
template <class Out, class Value>
HRESULT give(Value value, Out* out) {
  if (out == nullptr)
    return E_POINTER;
  *out = static_cast<Out>(value);
  return S_OK;
}

// "0x80004005", as the program's messages write an HRESULT.
std::string hresult_text(HRESULT result);

inline BOOL to_bool(bool value) {
  return value ? TRUE : FALSE;
}

}  // namespace standin
