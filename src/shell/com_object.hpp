// The IUnknown part of the program's own COM objects (Windows): one reference count shared
// by every thread, the object freed with its last reference, and the interfaces it answers
// to, which `Derived::answers_to(iid)` names besides IUnknown.
#pragma once

#ifdef _WIN32

#include <unknwn.h>

#include <atomic>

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

}  // namespace kelti::shell

#endif
