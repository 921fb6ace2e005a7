// A stand-in for libavfilter that defines none of its functions: what a tool finds when the
// installed FFmpeg does not match the one it was built for.
extern "C" int quellivo_broken_avfilter() { return 0; }
