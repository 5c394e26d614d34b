// A COM stream over bytes the program already holds, for the responses that Edge reads:
// an asset in the store's cache (borrowed: the store keeps it for the life of the process)
// or a large answer's blocks (owned: freed with the stream). Nothing is copied into one
// buffer first. Windows only; free of wx and WebView2, so it is tested on its own.
#pragma once

#ifdef _WIN32

#include <objidl.h>

#include <string_view>

#include "text/text_blocks.hpp"

namespace kelti::shell {

// Each returns a new stream with one reference, which the caller owns.
IStream* make_borrowed_stream(std::string_view bytes);
IStream* make_owned_stream(text::TextBlocks bytes);

}  // namespace kelti::shell

#endif
