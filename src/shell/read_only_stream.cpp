#include "shell/read_only_stream.hpp"

#ifdef _WIN32

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "shell/com_object.hpp"

namespace kelti::shell {

namespace {

// The web view reads a response on a thread of its own, and asks that its stream be agile:
// a stream bound to the window's thread would make every read wait until that thread
// pumps its messages (measured under Wine: 3 s per read against 3 ms). So the stream says it
// is agile and marshals through the free-threaded marshaler: every thread calls it
// directly, and every access to the position holds the lock.
class ReadOnlyStream final : public ComObject<IStream, ReadOnlyStream> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object != nullptr && IsEqualIID(iid, IID_IMarshal)) {
      IUnknown* marshaler = free_threaded_marshaler();
      if (marshaler == nullptr) {
        *object = nullptr;
        return E_NOINTERFACE;
      }
      return marshaler->QueryInterface(iid, object);
    }
    return ComObject::QueryInterface(iid, object);
  }

  explicit ReadOnlyStream(std::string_view bytes) { pieces_.push_back(bytes); }
  explicit ReadOnlyStream(text::TextBlocks bytes) : blocks_(std::move(bytes).release()) {
    for (const auto& block : blocks_)
      pieces_.push_back(block.view());
  }
  static bool answers_to(REFIID iid) {
    return IsEqualIID(iid, IID_ISequentialStream) || IsEqualIID(iid, IID_IStream) ||
           IsEqualIID(iid, IID_IAgileObject);
  }

  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
    if (buffer == nullptr)
      return STG_E_INVALIDPOINTER;
    std::lock_guard lock(mutex_);
    ULONG copied = 0;
    std::uint64_t at = position_;
    for (const auto& piece : pieces_) {
      if (copied == size)
        break;
      if (at >= piece.size()) {
        at -= piece.size();
        continue;
      }
      const auto count =
          static_cast<ULONG>(std::min<std::uint64_t>(size - copied, piece.size() - at));
      std::memcpy(static_cast<char*>(buffer) + copied, piece.data() + at, count);
      copied += count;
      at = 0;
    }
    position_ += copied;
    if (read != nullptr)
      *read = copied;
    return copied == size ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override {
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin,
                                 ULARGE_INTEGER* position) override {
    std::lock_guard lock(mutex_);
    std::int64_t base = 0;
    switch (origin) {
      case STREAM_SEEK_SET:
        break;
      case STREAM_SEEK_CUR:
        base = static_cast<std::int64_t>(position_);
        break;
      case STREAM_SEEK_END:
        base = static_cast<std::int64_t>(size());
        break;
      default:
        return STG_E_INVALIDFUNCTION;
    }
    const std::int64_t target = base + move.QuadPart;
    if (target < 0)
      return STG_E_INVALIDFUNCTION;
    position_ = static_cast<std::uint64_t>(target);
    if (position != nullptr)
      position->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr)
      return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = size();
    stat->grfMode = STGM_READ;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** stream) override {
    if (stream != nullptr)
      *stream = nullptr;
    return E_NOTIMPL;
  }

 private:
  friend class ComObject<IStream, ReadOnlyStream>;
  ~ReadOnlyStream() {
    if (marshaler_ != nullptr)
      marshaler_->Release();
  }

  // Made when first asked for; it holds no reference to the stream, which owns it.
  IUnknown* free_threaded_marshaler() {
    std::lock_guard lock(marshaler_mutex_);
    if (marshaler_ == nullptr &&
        FAILED(CoCreateFreeThreadedMarshaler(static_cast<IStream*>(this), &marshaler_)))
      marshaler_ = nullptr;
    return marshaler_;
  }

  std::uint64_t size() const {
    std::uint64_t total = 0;
    for (const auto& piece : pieces_)
      total += piece.size();
    return total;
  }

  std::vector<text::TextBlocks::Block> blocks_;
  std::vector<std::string_view> pieces_;
  std::mutex mutex_;
  std::uint64_t position_ = 0;
  std::mutex marshaler_mutex_;
  IUnknown* marshaler_ = nullptr;
};

}  // namespace

IStream* make_borrowed_stream(std::string_view bytes) {
  return new (std::nothrow) ReadOnlyStream(bytes);
}

IStream* make_owned_stream(text::TextBlocks bytes) {
  return new (std::nothrow) ReadOnlyStream(std::move(bytes));
}

}  // namespace kelti::shell

#endif
