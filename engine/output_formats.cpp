#include "output_formats.h"

#include <algorithm>

// Marks each format's name for the window's translations, in FormatNameContext (the window's
// translation tool reads this file); here the name stays English.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(context, text) text
#endif

namespace {

constexpr TRouteStep Probe{.ToolKind = SecondToolKind, .Probe = true};

// The second tool writes the output named last; the first tool writes the file after "-o".
constexpr TOutputFormat Decoder[] = {
    {"mp4", QT_TRANSLATE_NOOP("TOutputFormat", "MEPG4 (MP4)"), ".mp4", {{{SecondToolKind, " -y -vcodec mpeg4 -b {bitrate}kb "}}}},
    {"mpeg1", QT_TRANSLATE_NOOP("TOutputFormat", "AVI (MPEG1)"), ".mpg", {{{SecondToolKind, " -y -vcodec mpeg1video -ar 48000 -b {bitrate}k -acodec mp2 "}}}},
    {"xvid", QT_TRANSLATE_NOOP("TOutputFormat", "Xvid"), "(xvid).avi",
     {{{FirstToolKind, " -oac mp3lame -lameopts preset=128 -ovc xvid -xvidencopts pass=1"}}}},
    // QuickTime: MPEG-4 and MP3 into an intermediate file first, then its streams copied.
    {"mov", QT_TRANSLATE_NOOP("TOutputFormat", "MOV (Quicktime)"), ".mov",
     {{{FirstToolKind, " -oac mp3lame -lameopts preset=128 -ovc lavc -lavcopts vcodec=mpeg4", ".mp4"},
       {SecondToolKind, " -y -vcodec copy ", nullptr, true}}}},
    {"wmv", QT_TRANSLATE_NOOP("TOutputFormat", "WMV"), ".wmv",
     {{{FirstToolKind,
        " -of lavf -lavfopts format=asf -ovc lavc -lavcopts vcodec=wmv2 -oac lavc -lavcopts acodec=wmav2"}}}},
    {"psp", QT_TRANSLATE_NOOP("TOutputFormat", "Sony PSP"), ".psp",
     {{{FirstToolKind,
        " -vf pp=lb -ovc lavc -lavcopts aglobal=1:vglobal=1:vcodec=mpeg4:acodec=aac -lavfopts format=psp -ofps "
        "30000/1001 -af lavcresample=24000 -vf harddup -of lavf -oac mp3lame"}}}},
    {"dvd-ntsc", QT_TRANSLATE_NOOP("TOutputFormat", "DVD (NTSC)"), "(dvd-ntsc).mpg", {{{SecondToolKind, " -y -target ntsc-dvd "}}}},
    {"dvd-pal", QT_TRANSLATE_NOOP("TOutputFormat", "DVD (PAL)"), "(dvd-pal).mpg", {{{SecondToolKind, " -y -target pal-dvd "}}}},
    {"3gp", QT_TRANSLATE_NOOP("TOutputFormat", "3GP (mobile)"), ".3gp",
     {{{SecondToolKind, " -y -ar 8000 -ac 1 -acodec libfaac -vcodec h263 -s 176x144 -r 12 -b 30 -ab 12 "}}}},
    {"mp3", QT_TRANSLATE_NOOP("TOutputFormat", "MP3 (audio only)"), ".mp3", {{{SecondToolKind, " -y "}}}},
    // Two of today's formats: H.264 High at constant quality with AAC, the index at the front so
    // the file plays while it loads; VP9 at constant quality with Opus.
    {"h264", QT_TRANSLATE_NOOP("TOutputFormat", "H.264 (MP4)"), "(h264).mp4",
     {{{SecondToolKind, " -y -vcodec libx264 -vprofile high -preset medium -crf 23 -acodec aac -ab 160k -movflags faststart "}}}},
    {"webm", QT_TRANSLATE_NOOP("TOutputFormat", "WebM (VP9)"), ".webm",
     {{{SecondToolKind, " -y -vcodec libvpx-vp9 -crf 32 -row-mt 1 -speed 4 -acodec libopus -ab 128k "}}}},
};

constexpr TOutputFormat Encoder{
    "divx",
    nullptr,
    ".divx",
    {{{FirstToolKind,
       " -srate 32000 -stereo 0 -oac mp3lame -lameopts mode=2:cbr:br=128 -ovc lavc -ffourcc DX50 -lavcopts "
       "vcodec=mpeg4 -ofps 24000/1001"}}},
};

}  // namespace

size_t TOutputFormat::StepCount() const {
  return static_cast<size_t>(
      std::find_if(Steps.begin(), Steps.end(), [](const TRouteStep& step) { return step.ToolKind == 0; }) -
      Steps.begin());
}

std::span<const TOutputFormat> DecoderFormats() { return Decoder; }

const TOutputFormat* FindDecoderFormat(int formatIndex) {
  if (formatIndex < 0 || static_cast<size_t>(formatIndex) >= std::size(Decoder)) return nullptr;
  return &Decoder[formatIndex];
}

std::optional<int> DecoderFormatIndex(std::string_view shortName) {
  for (size_t index = 0; index < std::size(Decoder); ++index)
    if (shortName == Decoder[index].ShortName) return static_cast<int>(index);
  return std::nullopt;
}

const TOutputFormat& EncoderFormat() { return Encoder; }

const TRouteStep* FindRouteStep(int tabIndex, int formatIndex, int step) {
  if (tabIndex == EncoderTabIndex) return &Encoder.Steps[0];
  if (tabIndex != DecoderTabIndex) return nullptr;
  if (step == ProbeStep) return &Probe;
  const TOutputFormat* format = FindDecoderFormat(formatIndex);
  if (!format || step <= ProbeStep) return nullptr;
  const auto index = static_cast<size_t>(step - ProbeStep - 1);
  return index < format->StepCount() ? &format->Steps[index] : nullptr;
}
