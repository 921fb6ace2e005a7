#pragma once

// Whole frames for the audio encoders with a fixed frame size.

#include "av_support.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
}

#include <vector>

// Hands an encoder with a fixed frame size (mp2, ac3, ...) whole frames, whatever the filter
// chains give: a chain rebuilt mid-stream leaves a short tail, and such an encoder takes a
// short frame only as its very last one.
class TAudioFrameCutter {
 public:
  ~TAudioFrameCutter() {
    if (FFifo) av_audio_fifo_free(FFifo);
  }

  // frame: a filtered frame, pts in the encoder's time base. Whole frames go to ready.
  void Add(TFramePtr frame, int frameSize, std::vector<TFramePtr>& ready) {
    if (FNextPts == AV_NOPTS_VALUE) FNextPts = frame->pts == AV_NOPTS_VALUE ? 0 : frame->pts;
    if (Buffered() == 0 && frame->nb_samples == frameSize) {  // the usual case: pass it on
      frame->pts = FNextPts;
      FNextPts += frameSize;
      ready.push_back(std::move(frame));
      return;
    }
    if (!FFifo) {
      FFifo = av_audio_fifo_alloc(static_cast<AVSampleFormat>(frame->format), frame->ch_layout.nb_channels, frameSize);
      if (!FFifo) throw std::bad_alloc();
      FTemplate = MakeFrame();
      av_frame_copy_props(FTemplate.get(), frame.get());
      FTemplate->format = frame->format;
      FTemplate->sample_rate = frame->sample_rate;
      if (av_channel_layout_copy(&FTemplate->ch_layout, &frame->ch_layout) < 0) throw std::bad_alloc();
    }
    if (av_audio_fifo_write(FFifo, reinterpret_cast<void**>(frame->extended_data), frame->nb_samples) < frame->nb_samples)
      throw std::bad_alloc();
    while (Buffered() >= frameSize) ready.push_back(Take(frameSize));
  }

  // The end: what is left becomes the one short last frame.
  void Flush(std::vector<TFramePtr>& ready) {
    if (Buffered() > 0) ready.push_back(Take(Buffered()));
  }

 private:
  int Buffered() const { return FFifo ? av_audio_fifo_size(FFifo) : 0; }

  TFramePtr Take(int samples) {
    TFramePtr out = MakeFrame();
    out->format = FTemplate->format;
    out->sample_rate = FTemplate->sample_rate;
    if (av_channel_layout_copy(&out->ch_layout, &FTemplate->ch_layout) < 0) throw std::bad_alloc();
    out->nb_samples = samples;
    if (av_frame_get_buffer(out.get(), 0) < 0) throw std::bad_alloc();
    if (av_audio_fifo_read(FFifo, reinterpret_cast<void**>(out->extended_data), samples) < samples)
      throw std::bad_alloc();
    out->pts = FNextPts;
    FNextPts += samples;
    return out;
  }

  AVAudioFifo* FFifo = nullptr;
  TFramePtr FTemplate;
  int64_t FNextPts = AV_NOPTS_VALUE;
};
