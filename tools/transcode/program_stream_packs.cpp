#include "program_stream_packs.h"

#include <algorithm>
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

}  // namespace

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
