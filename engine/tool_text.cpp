#include "tool_text.h"

namespace {

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

// The length of the sequence a lead byte starts and the allowed range of its second byte
// (the narrower ranges shut out overlong forms, surrogates and values above U+10FFFF);
// 0 for a byte that cannot start a character.
struct TLead {
  int Length;
  unsigned char Low, High;
};

TLead LeadOf(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string DecodeToolText(std::string_view bytes, std::string& pendingBytes) {
  std::string input;
  std::string_view in = bytes;
  if (!pendingBytes.empty()) {
    input = pendingBytes;
    input.append(bytes);
    in = input;
  }
  std::string text;
  text.reserve(in.size());
  std::string pending;
  size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      text.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const TLead lead = LeadOf(b);
    if (lead.Length == 0) {
      text.append(ReplacementCharacter);
      ++i;
      continue;
    }
    int j = 1;
    bool cut = false;
    for (; j < lead.Length; ++j) {
      if (i + j >= in.size()) {
        cut = true;
        break;
      }
      const auto next = static_cast<unsigned char>(in[i + j]);
      const unsigned char low = j == 1 ? lead.Low : 0x80, high = j == 1 ? lead.High : 0xBF;
      if (next < low || next > high) break;
    }
    if (cut) {
      pending.assign(in.substr(i));  // a valid start of a character: wait for its rest
      break;
    }
    if (j < lead.Length) {
      text.append(ReplacementCharacter);  // one replacement for the broken start
      i += static_cast<size_t>(j);
      continue;
    }
    text.append(in.substr(i, static_cast<size_t>(lead.Length)));
    i += static_cast<size_t>(lead.Length);
  }
  pendingBytes = std::move(pending);
  return text;
}
