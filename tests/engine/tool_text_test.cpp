// A failed tool's reason, read from its text as both the window and quellivo-batch show it.
#include "tool_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The count is in pieces, not bytes: 297 times the two-byte \xC3\xA9 gives 594 bytes but 297
// characters, which the rows on character counting rely on. Zero or less gives an empty string.
std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Each row pairs a tool's raw output with the text FailureReason must make of it. The rows on
// length fix the limit at 300 characters: 400 x's become 297 and three dots, while 250 characters,
// a line break and 49 more make exactly 300 and stay whole. Lines of 200, 50 and 100 come to 352
// with their breaks, so the oldest goes and 151 remain.
TEST(FailureReason, TheLastLinesThatAreNotProgress) {
  // Ends in a carriage return, as a status redrawn in place does, so two joined in a row have no
  // line feed between them. The rows add one where they need it.
  const std::string ffmpegStatus = "frame=   10 fps=0 q=2.0 size=     100kB time=0.40 bitrate= 404.3kbits/s    \r";
  const std::string mencoderStatus = "Pos:   0.4s     10f ( 4%)  0.00fps Trem:   0min   0mb  A-V:0.000 [0:0]\r";
  struct TCase {
    const char* Name;
    std::string Text;
    // NoReasonText when only blank and status lines were printed; otherwise the kept lines,
    // trimmed, with no line break after the last.
    std::string Reason;
  } cases[] = {
      {"nothing printed", "", NoReasonText},
      {"only blank lines", "\n \r\n\t\n", NoReasonText},
      {"only status lines", mencoderStatus + mencoderStatus + "\n", NoReasonText},
      {"a reason after the status lines", ffmpegStatus + ffmpegStatus + "\nclip.avi: Invalid data found\n",
       "clip.avi: Invalid data found"},
      {"no line break at the end", mencoderStatus + "\nout.divx: No space left on device", "out.divx: No space left on device"},
      {"status lines between reasons", "first\n frame= 1 time=0.50 bitrate= 1.0kbits/s\rsecond\n", "first\nsecond"},
      {"a status line after the reason", "cannot open the encoder\n" + mencoderStatus, "cannot open the encoder"},
      {"at most three lines, oldest first", "one\ntwo\nthree\nfour\n", "two\nthree\nfour"},
      {"blank lines and blanks around lines dropped", "  first  \n\n\r\n\tsecond\t\n", "first\nsecond"},
      {"the last status of a finished conversion is progress, its summary is not",
       ffmpegStatus + "frame=   20 fps=0 q=2.0 Lsize=     200kB time=0.80 bitrate= 404.3kbits/s    \r\n"
                      "video:150kB audio:40kB global headers:0kB muxing overhead 1.0%\n",
       "video:150kB audio:40kB global headers:0kB muxing overhead 1.0%"},
      {"statistics before the cause are left out",
       ffmpegStatus + "\nvideo:2434kB audio:626kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: "
                      "0.5%\nout.mp4: cannot rename the finished output: Permission denied\n",
       "out.mp4: cannot rename the finished output: Permission denied"},
      {"MEncoder's statistics too, and a cause older than them stays",
       "Opening video filter\n" + mencoderStatus +
           "\nVideo stream:  317.680 kbit/s  (39710 B/s)  size: 395841 bytes  9.968 secs  251 frames\n\n"
           "Audio stream:  128.000 kbit/s  (16000 B/s)  size: 160704 bytes  10.044 secs\n"
           "out.divx: No space left on device\n",
       "Opening video filter\nout.divx: No space left on device"},
      {"a line that only mentions the figures' words is a cause",
       "video: cannot open the muxing overhead file\n", "video: cannot open the muxing overhead file"},
      {"older lines go when all three would be too long",
       Repeat("a", 200) + "\n" + Repeat("b", 50) + "\n" + Repeat("c", 100) + "\n",
       Repeat("b", 50) + "\n" + Repeat("c", 100)},
      {"one long line is cut", Repeat("x", 400) + "\n", Repeat("x", 297) + "..."},
      {"a cut never splits a character", Repeat("\xC3\xA9", 400), Repeat("\xC3\xA9", 297) + "..."},
      {"characters, not bytes, are counted", Repeat("\xC3\xA9", 250) + "\n" + Repeat("\xC3\xA9", 49),
       Repeat("\xC3\xA9", 250) + "\n" + Repeat("\xC3\xA9", 49)},
  };
  for (const auto& c : cases) {
    // All rows share one EXPECT_EQ, so the trace tells which one failed, and the later rows still
    // run.
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FailureReason(c.Text), c.Reason);
  }
}

}  // namespace
