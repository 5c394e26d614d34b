// The program's own COM objects (Windows): the IUnknown part, with one reference count
// shared by every thread, the object freed with its last reference, and the interfaces it
// answers to, which `Derived::answers_to(iid)` names besides IUnknown; a handler made of a
// function; and an owner of one reference to another object.
#pragma once

#ifdef _WIN32

#include <unknwn.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

namespace kelti::shell {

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
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0)
      delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  // Made with one reference, which its maker owns.
  ComObject() = default;
  ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// A COM result as Windows writes it in messages: "0x80070005".
inline std::string hresult_code(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
  return code;
}

// A handler interface (one `Invoke` method, as WebView2's completion and event handlers
// have) answered by a function.
template <class Interface, const IID& kIid, class Signature>
class Callback;

template <class Interface, const IID& kIid, class... Arguments>
class Callback<Interface, kIid, HRESULT (Interface::*)(Arguments...)> final
    : public ComObject<Interface, Callback<Interface, kIid, HRESULT (Interface::*)(Arguments...)>> {
 public:
  explicit Callback(std::function<HRESULT(Arguments...)> function)
      : function_(std::move(function)) {}
  static bool answers_to(REFIID iid) { return IsEqualIID(iid, kIid); }
  HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override {
    return function_(arguments...);
  }

 private:
  friend class ComObject<Interface, Callback>;
  ~Callback() = default;

  std::function<HRESULT(Arguments...)> function_;
};

// A new handler of `Interface` (identified by `kIid`) that calls `function`, with the one
// reference its maker owns.
template <class Interface, const IID& kIid, class Function>
Interface* make_callback(Function function) {
  return new Callback<Interface, kIid, decltype(&Interface::Invoke)>(std::move(function));
}

// Owns one reference of a COM object.
template <class Interface>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over the reference its maker owns.
  static ComPtr adopt(Interface* object) {
    ComPtr owner;
    owner.object_ = object;
    return owner;
  }
  ComPtr(const ComPtr& other) : object_(other.object_) {
    if (object_ != nullptr)
      object_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr& operator=(ComPtr&&) = delete;
  ~ComPtr() {
    if (object_ != nullptr)
      object_->Release();
  }
  Interface* get() const { return object_; }
  Interface* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For an out-parameter: the object it receives is owned from then on.
  Interface** out() { return &object_; }
  // For QueryInterface's out-parameter.
  void** out_void() { return reinterpret_cast<void**>(&object_); }

 private:
  Interface* object_ = nullptr;
};

}  // namespace kelti::shell

#endif
