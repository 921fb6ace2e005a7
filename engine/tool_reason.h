#pragma once

#include <deque>
#include <string>
#include <string_view>

// Shown when a failed job's tool printed nothing but progress, or nothing at all.
inline constexpr const char* NoReasonText = "The tool ended without a reason.";
// The most lines and characters of a reason.
inline constexpr size_t ReasonLines = 3;
inline constexpr size_t ReasonCharacters = 300;

// Why a job failed, as a person can read it: the last lines the tool of the current step
// printed that are not progress lines. Progress lines are the ones the progress parsers read
// (the first tool's "f (" ... "%)", the second tool's "time=" ... "bitrate="); a tool prints
// its reason for failing as an ordinary line before it ends.
class TToolReason {
public:
  // A new step: nothing printed yet.
  void Clear();
  // The next text the tool printed, in order (UTF-8); lines end with "\n" or "\r".
  void Add(std::string_view text);
  // A reason of the program's own, when no tool ran for the step (the source has gone, ...);
  // it stands instead of any text the step's tool printed.
  void Explain(std::string reason);
  // The last one to three non-empty lines joined by "\n", at most 300 characters; empty when
  // the tool printed none.
  std::string Text() const;

private:
  void EndLine();

  std::string FPartial;            // the line being printed, not yet ended
  std::deque<std::string> FLines;  // the last ReasonLines ended lines, oldest first
  std::string FExplained;
};

// Text() or, when the tool printed no reason, NoReasonText.
std::string ReasonOrDefault(const TToolReason& reason);
