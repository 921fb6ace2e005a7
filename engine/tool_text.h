#pragma once

#include <string>
#include <string_view>

// The tools write UTF-8. Decodes one read's bytes: each invalid sequence becomes U+FFFD,
// and a character cut off at the end of the bytes is kept in pendingBytes and completed by
// the next call, so a chunk boundary never garbles the text. The result is valid UTF-8.
std::string DecodeToolText(std::string_view bytes, std::string& pendingBytes);
