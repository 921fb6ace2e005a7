#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The tools write UTF-8. Decodes one read's bytes: each invalid sequence becomes U+FFFD,
// and a character cut off at the end of the bytes is kept in pendingBytes and completed by
// the next call, so a chunk boundary never garbles the text. The result is valid UTF-8.
std::string DecodeToolText(std::string_view bytes, std::string& pendingBytes);

// A UTF-8 byte that continues a character rather than starting one.
inline bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// How many characters UTF-8 text holds (what a person counts, not its bytes).
size_t CharacterCount(std::string_view text);

// Said when a failed tool printed nothing but progress.
inline constexpr const char* NoReasonText = "The tool ended without a reason.";
inline constexpr size_t MaxReasonCharacters = 300;

// Why a tool failed, in its own words: the last one to three non-empty lines of its text that
// are not progress lines (lines carrying the parsers' markers, "f (" ... "%) " or "time=" ...
// "bitrate=") nor statistics lines (the closing figures "video:...kB audio:...kB ... muxing
// overhead", "Video stream: ... kbit/s", "Audio stream: ... kbit/s"; the newest of them stands
// alone when the tool said nothing else), oldest first, joined by "\n", at most MaxReasonCharacters characters (older
// lines are dropped first, a single longer line is cut); NoReasonText when there is none.
// Lines end at "\n" or "\r", as both tools redraw their status lines with "\r".
std::string FailureReason(std::string_view toolText);

// What a signal is called, in English whatever the locale ("Segmentation fault"); "signal n"
// for one without a description.
std::string SignalDescription(int signal);

