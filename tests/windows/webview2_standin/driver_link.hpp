// The stand-in's line to the driver (tests/windows/standin/driver.mjs), which runs the page in
// Chromium: JSON lines over a loopback socket, a body's bytes after its line
// (tests/windows/standin/README.md has the protocol). And the UI thread: everything the
// runtime reports reaches the program through that thread's message queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace standin {

using Json = nlohmann::json;

// One message from the driver: its line and the bytes that followed it ("length").
struct Incoming {
  Json head;
  std::string bytes;
};

// Connects once, to the address in KELTI_WEBVIEW2_STANDIN, and waits for the driver's
// greeting. False when there is no driver: the stand-in then behaves as a machine without
// the runtime.
bool connect_driver();

// What the driver said in its greeting.
const std::string& browser_version();
std::uint32_t browser_process_id();

// The fault injected by KELTI_WEBVIEW2_STANDIN_FAULT ("" for none).
const std::string& injected_fault();

// Sends one message (and `bytes` after it, whose size its line carries as "length"). Any
// thread; a message is never split by another. False when there is no driver (any more).
bool send(const Json& head, std::string_view bytes = {});

// A line for the stand-in's log, which the driver keeps.
void log(const std::string& text);

// Makes the calling thread the UI thread (once): a message-only window receives what the
// stand-in posts. False when another thread is the UI thread already.
bool attach_ui_thread();
bool on_ui_thread();
unsigned long ui_thread_id();

// Runs `task` later on the UI thread, from its message queue: never inside the call that
// posts it. Tasks posted before there is a UI thread wait for it.
void post_to_ui(std::function<void()> task);

// Defined by the objects: one message from the driver, on the UI thread.
void handle_driver_message(Incoming& message);

}  // namespace standin
