#include "program_stream_packs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <string>

namespace {

// What libavformat's MPEG program stream muxer takes when the caller sets no packet size.
constexpr int DefaultPacketSize = 2048;
// The pack header's mux rate counts in units of 50 bytes a second, in 22 bits.
constexpr int64_t MuxRateStep = 8 * 50;
constexpr int64_t LargestMuxRate = ((int64_t{1} << 22) - 1) * MuxRateStep;

// The holding rate, or for packets so small that it is modest, at least what the declared
// rates ask for.
int64_t MuxRateFor(const std::vector<int64_t>& rates, int packetSize) {
  return std::min(LargestMuxRate, std::max(HoldingMuxRate(packetSize), ProgramStreamMuxRate(rates)));
}

// The buffer FFmpeg's program stream muxer keeps every sound stream to, in the 128-byte units
// a system header counts sound buffers in.
constexpr int SoundBufferUnits = 4 * 1024 / 128;

class TFile {
 public:
  explicit TFile(int fd) : FFd(fd) {}
  ~TFile() {
    if (FFd >= 0) ::close(FFd);
  }
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;
  int Fd() const { return FFd; }

 private:
  int FFd;
};

bool StartCode(const unsigned char* at, int code) { return at[0] == 0 && at[1] == 0 && at[2] == 1 && at[3] == code; }

// The pack at pack (size bytes): its system header's entry for private stream 1, when it
// declares no buffer, gets the sound's. True when something changed.
bool DeclareSoundBufferInPack(unsigned char* pack, size_t size) {
  if (size < 14 || !StartCode(pack, 0xBA) || (pack[4] & 0xC0) != 0x40) return false;
  const size_t header = 14 + (pack[13] & 7);
  if (header + 12 > size || !StartCode(pack + header, 0xBB)) return false;
  const size_t end = std::min(size, header + 6 + ((pack[header + 4] << 8) | pack[header + 5]));
  bool changed = false;
  for (size_t entry = header + 12; entry + 3 <= end && (pack[entry] & 0x80); entry += 3) {
    // stream id, then 11, the scale (0: 128-byte units) and 13 bits of size
    if (pack[entry] != 0xBD || (pack[entry + 1] & 0x1F) != 0 || pack[entry + 2] != 0) continue;
    pack[entry + 1] = static_cast<unsigned char>(0xC0 | (SoundBufferUnits >> 8));
    pack[entry + 2] = static_cast<unsigned char>(SoundBufferUnits & 0xFF);
    changed = true;
  }
  return changed;
}

}  // namespace

std::string DeclareDvdSoundBuffer(const std::string& path, int packetSize) {
  TFile file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (file.Fd() < 0) return std::strerror(errno);
  const size_t packSize = static_cast<size_t>(packetSize > 0 ? packetSize : DefaultPacketSize);
  std::vector<unsigned char> block(packSize * 512);
  for (off_t offset = 0;;) {
    ssize_t got = ::pread(file.Fd(), block.data(), block.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::strerror(errno);
    if (got == 0) return "";
    const size_t whole = static_cast<size_t>(got) / packSize * packSize;
    if (whole == 0) return "";  // a short tail holds no pack of its own
    bool changed = false;
    for (size_t at = 0; at < whole; at += packSize) changed |= DeclareSoundBufferInPack(block.data() + at, packSize);
    for (size_t written = 0; changed && written < whole;) {
      ssize_t put = ::pwrite(file.Fd(), block.data() + written, whole - written, offset + static_cast<off_t>(written));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return std::strerror(errno);
      written += static_cast<size_t>(put);
    }
    offset += static_cast<off_t>(whole);
  }
}

int64_t ProgramStreamMuxRate(const std::vector<int64_t>& rates) {
  int64_t total = std::accumulate(rates.begin(), rates.end(), int64_t{0});
  total += total / 20 + 10000;
  return (total + MuxRateStep - 1) / MuxRateStep * MuxRateStep;
}

int64_t HoldingMuxRate(int packetSize) {
  // A pack takes packetSize * 90000 / (units * 50) ticks; units = packetSize * 1800 / ticks.
  const int64_t size = std::max(packetSize, 1);
  for (int64_t ticks = 1;; ++ticks) {
    if ((size * 1800) % ticks != 0) continue;
    const int64_t rate = size * 1800 / ticks * MuxRateStep;
    if (rate <= LargestMuxRate) return rate;
  }
}

std::vector<int64_t> OnePackPerPacketRates(const std::vector<int64_t>& rates, int packetSize) {
  // The muxer packs every 2 * sum / packetSize / 8 packets (integer steps): 4 * packetSize gives 1.
  const int64_t wanted = 4 * static_cast<int64_t>(packetSize);
  const int64_t total = std::accumulate(rates.begin(), rates.end(), int64_t{0});
  std::vector<int64_t> declared;
  int64_t given = 0;
  for (int64_t rate : rates) {
    int64_t share = total > 0 ? std::max<int64_t>(1, wanted * rate / total) : 1;
    declared.push_back(share);
    given += share;
  }
  // Whole-number shares leave a little over: the largest stream takes it.
  if (!declared.empty() && given < wanted) *std::max_element(declared.begin(), declared.end()) += wanted - given;
  return declared;
}

TPackHeaderSpacing::TPackHeaderSpacing(AVFormatContext* output, AVDictionary** options) : FOutput(output) {
  if (std::strcmp(output->oformat->name, "mpeg") != 0 || output->nb_streams == 0) return;
  std::vector<int64_t> rates;
  for (unsigned i = 0; i < output->nb_streams; ++i) {
    const int64_t rate = output->streams[i]->codecpar->bit_rate;
    // A stream without a rate gets the muxer's own stand-in, far above any real one.
    if (rate <= 0) return;
    rates.push_back(rate);
  }
  const int packetSize = output->packet_size > 0 ? static_cast<int>(output->packet_size) : DefaultPacketSize;
  if (!av_dict_get(*options, "muxrate", nullptr, 0) &&
      av_dict_set(options, "muxrate", std::to_string(MuxRateFor(rates, packetSize)).c_str(), 0) < 0)
    throw std::bad_alloc();
  if (output->max_delay < 0) output->max_delay = static_cast<int>(MaxDeliveryLead);
  const std::vector<int64_t> declared = OnePackPerPacketRates(rates, packetSize);
  for (unsigned i = 0; i < output->nb_streams; ++i) output->streams[i]->codecpar->bit_rate = declared[i];
  FTrueRates = rates;
}

TPackHeaderSpacing::~TPackHeaderSpacing() {
  for (size_t i = 0; i < FTrueRates.size(); ++i) FOutput->streams[i]->codecpar->bit_rate = FTrueRates[i];
}
