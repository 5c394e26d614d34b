// The COM streams through which Edge reads the origin's responses: every byte in order
// across the blocks of a large answer, the size and seeking the reader may ask for, no
// writes, the blocks freed with the last reference, and reads from any thread at once.
#include "shell/read_only_stream.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "text/text_blocks.hpp"

namespace {

using kelti::text::TextBlocks;

// Several blocks, so that reads cross their edges.
TextBlocks large_text(std::string& expected) {
  TextBlocks text(std::size_t{8} << 20);
  for (int i = 0; expected.size() < (std::size_t{3} << 20); ++i) {
    const std::string piece = "line " + std::to_string(i) + " é\n";
    auto space = text.space();
    const std::size_t count = std::min(space.size(), piece.size());
    std::copy_n(piece.data(), count, space.data());
    text.commit(count);
    expected.append(piece, 0, count);
  }
  text.finish();
  return text;
}

std::string read_all(IStream* stream, ULONG chunk) {
  std::string read;
  std::vector<char> buffer(chunk);
  for (;;) {
    ULONG got = 0;
    const HRESULT result = stream->Read(buffer.data(), chunk, &got);
    read.append(buffer.data(), got);
    if (result == S_FALSE || got == 0)
      break;
    EXPECT_EQ(result, S_OK);
  }
  return read;
}

TEST(ReadOnlyStream, ReadsEveryBlockInOrderInAnyChunkSize) {
  std::string expected;
  TextBlocks text = large_text(expected);
  ASSERT_GT(text.blocks().size(), 1u);
  IStream* stream = kelti::shell::make_owned_stream(std::move(text));
  ASSERT_NE(stream, nullptr);

  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, expected.size());

  for (ULONG chunk : {1u << 20, 4096u, 65537u}) {
    LARGE_INTEGER start{};
    ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(read_all(stream, chunk), expected) << chunk;
  }
  EXPECT_EQ(stream->Release(), 0u);
}

TEST(ReadOnlyStream, SeeksFromEachOriginAndRefusesWrites) {
  const std::string bytes = "0123456789";
  IStream* stream = kelti::shell::make_borrowed_stream(bytes);
  ASSERT_NE(stream, nullptr);
  char buffer[4] = {};
  ULONG got = 0;
  LARGE_INTEGER move{};
  ULARGE_INTEGER at{};

  move.QuadPart = -3;
  ASSERT_EQ(stream->Seek(move, STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 7u);
  EXPECT_EQ(stream->Read(buffer, 4, &got), S_FALSE);
  EXPECT_EQ(std::string(buffer, got), "789");

  move.QuadPart = 2;
  ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
  move.QuadPart = 1;
  ASSERT_EQ(stream->Seek(move, STREAM_SEEK_CUR, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 3u);
  EXPECT_EQ(stream->Read(buffer, 4, &got), S_OK);
  EXPECT_EQ(std::string(buffer, got), "3456");

  move.QuadPart = -100;
  EXPECT_EQ(stream->Seek(move, STREAM_SEEK_CUR, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_ACCESSDENIED);

  // The reader may hold its own references; the stream lives until the last one goes.
  IStream* second = nullptr;
  ASSERT_EQ(stream->QueryInterface(IID_ISequentialStream, reinterpret_cast<void**>(&second)), S_OK);
  EXPECT_EQ(stream->Release(), 1u);
  EXPECT_EQ(second->Release(), 0u);
}

// The class that unmarshals what the free-threaded marshaler marshals within a process
// ({0000033A-0000-0000-C000-000000000046}; mingw's uuid library gives another value).
constexpr CLSID kFreeThreadedUnmarshaler = {
    0x0000033a, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The web view reads a response on a thread of its own. A stream made on the window's
// thread (a single-threaded apartment) and handed to another apartment as COM hands it
// over must be read there at once, not through a proxy that waits until the window's
// thread pumps its messages: that thread is busy here, as the window often is.
TEST(ReadOnlyStream, IsReadFromAnotherApartmentWhileItsOwnThreadPumpsNothing) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  std::string expected;
  IStream* stream = kelti::shell::make_owned_stream(large_text(expected));
  ASSERT_NE(stream, nullptr);

  // Without these a proxy would stand between the threads; the read below would then wait
  // for this thread, which does not pump.
  IUnknown* agile = nullptr;
  ASSERT_EQ(stream->QueryInterface(IID_IAgileObject, reinterpret_cast<void**>(&agile)), S_OK);
  agile->Release();
  IMarshal* marshal = nullptr;
  ASSERT_EQ(stream->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal)), S_OK);
  CLSID unmarshaler{};
  EXPECT_EQ(marshal->GetUnmarshalClass(IID_IStream, stream, MSHCTX_INPROC, nullptr,
                                       MSHLFLAGS_NORMAL, &unmarshaler),
            S_OK);
  marshal->Release();
  ASSERT_TRUE(IsEqualCLSID(unmarshaler, kFreeThreadedUnmarshaler)) << std::hex << unmarshaler.Data1;

  IStream* handed_over = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IStream, stream, &handed_over), S_OK);
  std::promise<std::string> read;
  std::future<std::string> result = read.get_future();
  std::thread reader([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IStream* there = nullptr;
    if (CoGetInterfaceAndReleaseStream(handed_over, IID_IStream,
                                       reinterpret_cast<void**>(&there)) != S_OK) {
      read.set_value("not handed over");
    } else {
      // Agile: the other apartment gets the stream itself, no proxy.
      read.set_value(there == stream ? read_all(there, 65536) : "a proxy");
      there->Release();
    }
    CoUninitialize();
  });
  // This thread pumps no messages until the read is done or clearly stuck.
  const auto status = result.wait_for(std::chrono::seconds(20));
  if (status != std::future_status::ready) {
    MSG message;
    while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
    }
  }
  reader.join();
  EXPECT_EQ(status, std::future_status::ready) << "the read waited for the stream's own thread";
  const std::string text = result.get();
  EXPECT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected) << text.substr(0, 40);
  EXPECT_EQ(stream->Release(), 0u);
  CoUninitialize();
}

}  // namespace
