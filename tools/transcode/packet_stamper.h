#pragma once

// Timestamps put right for the encoders whose packets would put picture and sound apart.

#include "av_support.h"

#include <cstring>
#include <deque>
#include <vector>

// Puts right the timestamps of the two encoders whose packets, as libavcodec hands them out,
// would put picture and sound apart in a player. Works in the output stream's time base.
class TPacketStamper {
 public:
  enum class TKind {
    None,
    // FFmpeg's libxvid wrapper cannot say it holds frames back, so libavcodec stamps each packet
    // with the frame just sent. With B-frames the packets come out in decode order behind the
    // frames sent, and the stamps run ahead of them by the B-frames held: gaps the AVI muxer
    // fills with empty frames, putting the picture that much behind the sound. The packets'
    // picture types tell the true order, so the stamps are worked out again from them.
    DecodeOrder,
    // FFmpeg's WMA decoders put out nothing for a stream's first two packets (the encoder's
    // priming frame and the frame the bit reservoir holds back) and stamp what follows
    // correctly. Players that lay decoded sound end to end from the stream's first timestamp
    // therefore played it two frames early (92 ms at 44.1 kHz). The two silent packets get
    // the timestamps just before the first one heard, so both kinds of player agree.
    WarmUp,
  };

  static TKind KindFor(const AVCodecContext* encoder) {
    if (encoder->codec_id == AV_CODEC_ID_WMAV1 || encoder->codec_id == AV_CODEC_ID_WMAV2) return TKind::WarmUp;
    if (std::strcmp(encoder->codec->name, "libxvid") == 0) return TKind::DecodeOrder;
    return TKind::None;
  }

  // reorderDelay: how long (in seconds) a decoder holds pictures back, {0, 1} for none.
  TPacketStamper(TKind kind, AVRational reorderDelay) : FKind(kind), FReorderDelay(reorderDelay) {}

  bool Active() const { return FKind != TKind::None; }

  // The stream's time base, once the muxer has settled it; every timestamp here is in it.
  void SetTimeBase(AVRational timeBase) {
    FReorderTicks = FReorderDelay.num > 0 ? av_rescale_q(1, FReorderDelay, timeBase) : 0;
  }

  // The timestamp of a frame sent to the encoder (DecodeOrder needs every one, in order).
  void FrameSent(int64_t pts) {
    if (FKind != TKind::DecodeOrder || pts == AV_NOPTS_VALUE) return;
    FPresentations.push_back(pts);
    FDecodes.push_back(pts);
  }

  // Takes the packet's reference; the packets ready to write come out in decode order.
  void Take(AVPacket* packet, std::vector<TPacketPtr>& ready) {
    TPacketPtr owned = MakePacket();
    av_packet_move_ref(owned.get(), packet);
    if (FKind == TKind::WarmUp) {
      TakeWarmUp(std::move(owned), ready);
      return;
    }
    // A reference picture closes the group of the previous one and the B-frames after it.
    if (!IsBFrame(owned.get())) ReleaseGroup(ready);
    FGroup.push_back(std::move(owned));
  }

  void Finish(std::vector<TPacketPtr>& ready) {
    if (FKind == TKind::WarmUp) {
      for (TPacketPtr& held : FHeld) ready.push_back(std::move(held));
      FHeld.clear();
    } else {
      ReleaseGroup(ready);
    }
  }

 private:
  static constexpr size_t SilentWmaPackets = 2;

  static bool IsBFrame(const AVPacket* packet) {
    size_t size = 0;
    const uint8_t* stats = av_packet_get_side_data(packet, AV_PKT_DATA_QUALITY_STATS, &size);
    return stats && size >= 5 && stats[4] == AV_PICTURE_TYPE_B;
  }

  // The group [reference, B...] is shown as [B..., reference]: the B-frames take the earliest
  // frame times still free, the reference the one after them.
  void ReleaseGroup(std::vector<TPacketPtr>& ready) {
    if (FGroup.empty()) return;
    size_t bFrames = FGroup.size() - 1;
    std::vector<int64_t> times;
    for (size_t i = 0; i <= bFrames && !FPresentations.empty(); ++i) {
      times.push_back(FPresentations.front());
      FPresentations.pop_front();
    }
    for (size_t i = 0; i < FGroup.size(); ++i) {
      AVPacket* packet = FGroup[i].get();
      if (times.size() == FGroup.size()) packet->pts = i == 0 ? times.back() : times[i - 1];
      if (!FDecodes.empty()) {
        packet->dts = FDecodes.front() - FReorderTicks;
        FDecodes.pop_front();
      }
      if (packet->pts == AV_NOPTS_VALUE || packet->pts < packet->dts) packet->pts = packet->dts;
      ready.push_back(std::move(FGroup[i]));
    }
    FGroup.clear();
  }

  void TakeWarmUp(TPacketPtr packet, std::vector<TPacketPtr>& ready) {
    if (FWarmUpDone) {
      ready.push_back(std::move(packet));
      return;
    }
    if (FHeld.size() < SilentWmaPackets) {
      FHeld.push_back(std::move(packet));
      return;
    }
    FWarmUpDone = true;
    if (packet->pts != AV_NOPTS_VALUE) {
      for (size_t i = 0; i < FHeld.size(); ++i) {
        int64_t stamp = packet->pts - static_cast<int64_t>(FHeld.size() - i);
        FHeld[i]->pts = FHeld[i]->dts = stamp;
      }
    }
    for (TPacketPtr& held : FHeld) ready.push_back(std::move(held));
    FHeld.clear();
    ready.push_back(std::move(packet));
  }

  TKind FKind;
  AVRational FReorderDelay;
  int64_t FReorderTicks = 0;
  std::deque<int64_t> FPresentations;  // frame times not yet given to a packet
  std::deque<int64_t> FDecodes;        // the same, for the decode-order stamps
  std::vector<TPacketPtr> FGroup;
  std::vector<TPacketPtr> FHeld;
  bool FWarmUpDone = false;
};
