#pragma once

// Reads a media file as a viewer's player would and finds the instants of its events: white
// flashes in the picture and beeps in the sound, on the timestamps FFmpeg's demuxers and
// decoders give (start times included, nothing re-based).

#include <string>
#include <vector>

struct TMediaEvents {
  bool HasVideo = false;
  bool HasAudio = false;
  std::vector<double> Flashes;  // seconds: each frame that turns bright after a dark one
  std::vector<double> Beeps;    // seconds: each sample that turns loud after a quiet stretch, on its frame's timestamp
  // The same beeps for a player that lays the decoded sound end to end from the stream's start time.
  std::vector<double> BeepsFromStart;
  double FirstFrame = 0;        // seconds: the first decoded picture
  double FirstSample = 0;       // seconds: the first decoded sample
  double AudioStreamStart = 0;  // seconds: the sound's start time as the demuxer reports it
  double FrameDuration = 0;     // seconds: the typical step between pictures
  double AudioTimeStep = 0;     // seconds: one tick of the audio stream's time base, at least one sample
  std::string Error;            // why the file could not be read, empty when it was
};

TMediaEvents FindMediaEvents(const std::string& path);
