/*
 * Connects to the driver once over TCP, trades a greeting with it, and then carries messages both
 * ways. Outgoing messages from any thread go through send, which holds send_mutex; incoming ones
 * are cut out of the byte stream by Reader on a detached thread and queued for the UI thread
 * through a message-only window. Both directions share the one Link, whose two mutexes guard
 * separate halves, and no function here holds both. open_link stores the version, process id and
 * fault before the reading thread starts, so the accessors read them without a lock once
 * connect_driver has returned true.
 */
#include "driver_link.hpp"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "com.hpp"

namespace standin {

namespace {

// The window procedure treats lparam of this message as an owned pointer, so nothing but post_now
// may post it.
constexpr UINT kRunTask = WM_APP + 1;
constexpr DWORD kGreetingWaitMs = 20000;

// Never destroyed: worker threads may still be sending when the process ends.
struct Link {
  // Guarded by send_mutex once threads share the link. INVALID_SOCKET means there is no
  // connection, and send then returns false without touching the network.
  SOCKET socket = INVALID_SOCKET;
  std::mutex send_mutex;
  std::string version;
  std::uint32_t browser_pid = 0;
  std::string fault;

  // Guards the three fields below. A task goes to waiting_for_ui only while window is null, and
  // window is never reset once it has been created.
  std::mutex ui_mutex;
  HWND window = nullptr;
  DWORD ui_thread = 0;
  std::vector<std::function<void()>> waiting_for_ui;
};

Link& link() {
  static Link* instance = new Link;
  return *instance;
}

// An unset variable and an empty one look the same to callers.
std::string environment_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// One send call may take fewer bytes than offered, so the loop drops what was taken and goes on.
// Chunks are capped at 1 MiB, which keeps the size within an int: 2,500,000 bytes are offered as
// 1,048,576, 1,048,576 and 402,848 when each is taken whole.
bool send_all(SOCKET socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const int sent = ::send(socket, bytes.data(), chunk, 0);
    if (sent <= 0)
      return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads the driver's messages: lines, and after a line with "length" that many bytes.
class Reader {
 public:
  explicit Reader(SOCKET socket) : socket_(socket) {}

  // False means the stream ended, failed or timed out. A line that is not JSON still counts as a
  // message, with an empty object as its head, so one bad line does not end the reading loop.
  bool next(Incoming& message) {
    std::string line;
    if (!read_line(line))
      return false;
    try {
      message.head = Json::parse(line);
    } catch (const std::exception& error) {
      log(std::string("webview2-standin: unreadable line from the driver: ") + error.what());
      message.head = Json::object();
    }
    message.bytes.clear();
    if (message.head.is_object() && message.head.contains("length")) {
      const auto length = message.head["length"].get<std::size_t>();
      return read_bytes(length, message.bytes);
    }
    return true;
  }

 private:
  // Blocks until some bytes arrive. They may hold part of a message or several, which is why they
  // are appended to buffer_ instead of being handed out directly.
  bool fill() {
    char chunk[1 << 16];
    const int received = recv(socket_, chunk, sizeof chunk, 0);
    if (received <= 0)
      return false;
    buffer_.append(chunk, static_cast<std::size_t>(received));
    return true;
  }
  bool read_line(std::string& line) {
    for (;;) {
      const std::size_t end = buffer_.find('\n', start_);
      if (end != std::string::npos) {
        line.assign(buffer_, start_, end - start_);
        start_ = end + 1;
        compact();
        return true;
      }
      if (!fill())
        return false;
    }
  }
  // Takes the count literally, so a body may contain newlines. Bytes beyond it stay in buffer_ as
  // the start of the next line.
  bool read_bytes(std::size_t length, std::string& bytes) {
    while (buffer_.size() - start_ < length) {
      if (!fill())
        return false;
    }
    bytes.assign(buffer_, start_, length);
    start_ += length;
    compact();
    return true;
  }
  // Erasing moves the rest of the buffer to the front, so it is done only when nothing is left to
  // move or more than 1 MiB has been read past. After a lone "{}" line, start_ is 3 and equals the
  // size, and the buffer is simply emptied.
  void compact() {
    if (start_ > (1 << 20) || start_ == buffer_.size()) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
  }

  SOCKET socket_;
  std::string buffer_;
  std::size_t start_ = 0;
};

// Each round makes a new Incoming because earlier ones may still sit in the UI queue. It is held
// by shared_ptr since std::function needs a copyable callable.
void read_driver_messages(SOCKET socket, std::unique_ptr<Reader> reader) {
  for (;;) {
    auto message = std::make_shared<Incoming>();
    if (!reader->next(*message))
      break;
    post_to_ui([message] { handle_driver_message(*message); });
  }
  std::fprintf(stderr, "webview2-standin: the driver closed its connection\n");
  (void)socket;
}

bool open_link() {
  Link& state = link();
  state.fault = environment_variable("KELTI_WEBVIEW2_STANDIN_FAULT");
  const std::string address = environment_variable("KELTI_WEBVIEW2_STANDIN");
  // The last colon splits the address: "host:9000" has it at index 4, giving "host" and "9000".
  const std::size_t colon = address.rfind(':');
  if (address.empty() || colon == std::string::npos) {
    std::fprintf(stderr,
                 "webview2-standin: KELTI_WEBVIEW2_STANDIN names no driver (host:port); the "
                 "runtime is missing\n");
    return false;
  }
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
    return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string host = address.substr(0, colon);
  const std::string port = address.substr(colon + 1);
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    std::fprintf(stderr, "webview2-standin: cannot read the driver's address %s\n",
                 address.c_str());
    return false;
  }
  SOCKET socket = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  const bool connected =
      socket != INVALID_SOCKET &&
      ::connect(socket, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
  freeaddrinfo(found);
  if (!connected) {
    std::fprintf(stderr, "webview2-standin: cannot reach the driver at %s (%d)\n", address.c_str(),
                 WSAGetLastError());
    if (socket != INVALID_SOCKET)
      closesocket(socket);
    return false;
  }
  // Messages are small and often wait for an answer, so Nagle's delay is turned off.
  BOOL no_delay = TRUE;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
             sizeof no_delay);

  wchar_t program[MAX_PATH] = L"";
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  Json hello = {{"op", "hello"},
                {"pid", GetCurrentProcessId()},
                {"program", narrow(program)},
                {"fault", state.fault}};
  // send reads the socket from the link, so it has to be stored before the hello goes out.
  state.socket = socket;
  send(hello);

  // The greeting is awaited with a bound: a driver that never answers is no runtime.
  DWORD wait = kGreetingWaitMs;
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
  auto reader = std::make_unique<Reader>(socket);
  Incoming greeting;
  if (!reader->next(greeting) || greeting.head.value("op", "") != "hello") {
    std::fprintf(stderr, "webview2-standin: the driver at %s did not greet\n", address.c_str());
    std::lock_guard lock(state.send_mutex);
    closesocket(socket);
    state.socket = INVALID_SOCKET;
    return false;
  }
  // Zero means no timeout in Winsock. Left at 20 seconds, a quiet driver would make recv fail and
  // end the reading thread.
  wait = 0;
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
  state.version = greeting.head.value("version", "");
  state.browser_pid = greeting.head.value("browserPid", 0u);
  // The same Reader moves to the thread because its buffer may already hold messages that arrived
  // right behind the greeting; a new one would lose them.
  std::thread(read_driver_messages, socket, std::move(reader)).detach();
  return true;
}

LRESULT CALLBACK message_window(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTask) {
    // Takes back the ownership that post_now gave up, so the task is freed after it has run.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// A window message carries only integers, so the task travels as a heap pointer. If posting fails,
// no window procedure will ever see the pointer and it is freed here.
void post_now(HWND window, std::function<void()> task) {
  auto* posted = new std::function<void()>(std::move(task));
  if (!PostMessageW(window, kRunTask, 0, reinterpret_cast<LPARAM>(posted)))
    delete posted;
}

}  // namespace

bool connect_driver() {
  static std::once_flag once;
  static bool connected = false;
  // Concurrent callers block until the first attempt is over, and its result is kept: a failed
  // connection is not tried again.
  std::call_once(once, [] {
    // The reader and the stream workers run in this DLL until the process ends, and wx frees
    // the loader as it exits: the DLL stays mapped.
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&connect_driver), &self);
    connected = open_link();
  });
  return connected;
}

const std::string& browser_version() {
  return link().version;
}

std::uint32_t browser_process_id() {
  return link().browser_pid;
}

const std::string& injected_fault() {
  return link().fault;
}

bool send(const Json& head, std::string_view bytes) {
  Link& state = link();
  // The dump has no line breaks, since those inside strings are escaped, so the newline added
  // below is the only one and ends the message. Invalid UTF-8 is replaced, where the default
  // handler would throw.
  std::string line = head.dump(-1, ' ', false, Json::error_handler_t::replace);
  line += '\n';
  std::lock_guard lock(state.send_mutex);
  if (state.socket == INVALID_SOCKET)
    return false;
  // Line and body go out under one lock, so no other thread's message can come between them. After
  // a failure the driver may have half a message, so the connection is given up.
  if (!send_all(state.socket, line) || !send_all(state.socket, bytes)) {
    closesocket(state.socket);
    state.socket = INVALID_SOCKET;
    return false;
  }
  return true;
}

// Falls back to stderr when the driver cannot take the line. It must not be called with send_mutex
// held, because send locks it.
void log(const std::string& text) {
  OutputDebugStringA((text + "\n").c_str());
  if (!send({{"op", "log"}, {"text", text}}))
    std::fprintf(stderr, "%s\n", text.c_str());
}

bool attach_ui_thread() {
  Link& state = link();
  std::lock_guard lock(state.ui_mutex);
  if (state.window != nullptr)
    return state.ui_thread == GetCurrentThreadId();
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = message_window;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"WebView2StandinQueue";
  RegisterClassExW(&window_class);
  // Creating the window calls message_window at once on this thread while ui_mutex is held, so
  // that procedure must not take the lock outside a task.
  state.window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                 nullptr, window_class.hInstance, nullptr);
  if (state.window == nullptr)
    return false;
  state.ui_thread = GetCurrentThreadId();
  // The early tasks are posted in their order and still under the lock, so a task arriving
  // meanwhile cannot overtake them.
  for (auto& task : state.waiting_for_ui)
    post_now(state.window, std::move(task));
  state.waiting_for_ui.clear();
  return true;
}

bool on_ui_thread() {
  Link& state = link();
  std::lock_guard lock(state.ui_mutex);
  return state.window != nullptr && state.ui_thread == GetCurrentThreadId();
}

// Zero until a thread has been attached.
unsigned long ui_thread_id() {
  Link& state = link();
  std::lock_guard lock(state.ui_mutex);
  return state.ui_thread;
}

void post_to_ui(std::function<void()> task) {
  Link& state = link();
  std::lock_guard lock(state.ui_mutex);
  if (state.window == nullptr) {
    state.waiting_for_ui.push_back(std::move(task));
    return;
  }
  post_now(state.window, std::move(task));
}

HRESULT not_implemented(const char* name) {
  log(std::string("webview2-standin: not implemented: ") + name);
  send({{"op", "missing"}, {"name", name}});
  return E_NOTIMPL;
}

// Reports only interfaces listed in kWebView2Interfaces; a query for any other IID passes
// silently.
void not_answered(const char* object, REFIID iid) {
  for (const auto& known : kWebView2Interfaces) {
    if (IsEqualIID(known.iid, iid)) {
      send({{"op", "no-interface"}, {"object", object}, {"interface", known.name}});
      return;
    }
  }
}

// The first token is 1, so zero can stand for no token.
std::int64_t next_token() {
  static std::atomic<std::int64_t> last{0};
  return ++last;
}

std::wstring wide(std::string_view utf8) {
  if (utf8.empty())
    return {};
  // The first call only measures. With an explicit length no terminator is counted, so size is
  // exactly the number of UTF-16 units.
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
  return text;
}

std::string narrow(std::wstring_view text) {
  if (text.empty())
    return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

// E_ACCESSDENIED gives "0x80070005": ten characters and the terminator, which fit in the 16.
std::string hresult_text(HRESULT result) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
  return code;
}

// The copy comes from the COM task allocator because the caller frees it with CoTaskMemFree. "abc"
// takes (3 + 1) * 2 = 8 bytes.
HRESULT give_string(std::wstring_view text, LPWSTR* out) {
  if (out == nullptr)
    return E_POINTER;
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) {
    *out = nullptr;
    return E_OUTOFMEMORY;
  }
  std::copy(text.begin(), text.end(), copy);
  copy[text.size()] = L'\0';
  *out = copy;
  return S_OK;
}

}  // namespace standin
