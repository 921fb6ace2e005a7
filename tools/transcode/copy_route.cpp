/*
 * Moves packets from one input stream to one output stream without decoding them. The constructor
 * creates the output stream, puts an MPEG-4 bitstream filter before it where needed, and registers
 * it with the muxer for a slot. Copy then counts each packet's times from the file's start,
 * converts them to the output's time base and writes the packet to that slot. A final null packet
 * drains the filter.
 */
#include "copy_route.h"

#include "muxer.h"

#include <cstring>

TCopyRoute::TCopyRoute(const TStageContext& context, AVStream* in, bool isVideo)
    : FMuxer(context.Muxer), FIsVideo(isVideo) {
  const TTranscodeJob& job = context.Job;
  AVFormatContext* output = context.Output;
  CheckContainerTakes(output->oformat, in->codecpar->codec_id, job.OutputFile);
  In = in;
  // Start is in microseconds: 500000 becomes 45000 in a 1/90000 time base.
  StartOffset = av_rescale_q(context.Start, AV_TIME_BASE_Q, in->time_base);
  const AVCodecParameters* parameters = in->codecpar;
  bool intoAvi = std::strcmp(output->oformat->name, "avi") == 0;
  if (isVideo && parameters->codec_id == AV_CODEC_ID_MPEG4 && !intoAvi) {
    // DivX-style packed B-frames are an AVI habit other containers do not allow.
    const AVBitStreamFilter* filter = av_bsf_get_by_name("mpeg4_unpack_bframes");
    AVBSFContext* raw = nullptr;
    if (filter && av_bsf_alloc(filter, &raw) >= 0) {
      Filter.reset(raw);
      raw->time_base_in = in->time_base;
      if (avcodec_parameters_copy(raw->par_in, parameters) < 0) throw std::bad_alloc();
      if (av_bsf_init(raw) < 0) Fail(job.OutputFile + ": cannot prepare the MPEG-4 stream for copying");
      // par_out is filled in by av_bsf_init, and the output stream must describe what the filter
      // emits. Filter keeps it alive.
      parameters = raw->par_out;
    }
  }
  AVStream* out = avformat_new_stream(output, nullptr);
  if (!out) throw std::bad_alloc();
  int ret = avcodec_parameters_copy(out->codecpar, parameters);
  if (ret < 0) Fail(job.OutputFile + ": " + AvErrorText(ret));
  // The source container's tag (FMP4, DX50 ...) means nothing to the new one.
  out->codecpar->codec_tag = isVideo ? FourCC(job.Video.CodecTag) : 0;
  // Only a request: the muxer may change it when it writes the header, so Copy reads the output's
  // time base anew for each packet.
  out->time_base = in->time_base;
  out->avg_frame_rate = in->avg_frame_rate;
  out->r_frame_rate = in->r_frame_rate;
  out->sample_aspect_ratio = in->sample_aspect_ratio;
  // The inverse of the rate is one frame's duration: 25/1 gives 1/25. An unknown rate, 0/1,
  // inverts to 1/0 and is replaced by 0/1 below.
  AVRational frame = isVideo ? av_inv_q(av_guess_frame_rate(context.Input, in, nullptr)) : AVRational{0, 1};
  if (frame.num <= 0 || frame.den <= 0) frame = {0, 1};
  FSlot = FMuxer->AddStream(out, isVideo, frame);
}

void TCopyRoute::Copy(AVPacket* packet) {
  if (packet) {
    if (packet->pts != AV_NOPTS_VALUE) packet->pts -= StartOffset;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= StartOffset;
  }
  AVStream* out = FMuxer->Stream(FSlot);
  if (!Filter) {
    if (!packet) return;
    av_packet_rescale_ts(packet, In->time_base, out->time_base);
    FMuxer->Write(FSlot, packet);
    return;
  }
  // Null tells the filter that the stream has ended. One packet in may give none or several out,
  // hence the loop.
  int ret = av_bsf_send_packet(Filter.get(), packet);
  if (ret < 0) return;  // a packet the filter cannot take is damaged: leave it out
  TPacketPtr filtered = MakePacket();
  while (av_bsf_receive_packet(Filter.get(), filtered.get()) >= 0) {
    av_packet_rescale_ts(filtered.get(), In->time_base, out->time_base);
    if (filtered->size > 0) FMuxer->Write(FSlot, filtered.get());
    av_packet_unref(filtered.get());
  }
}
