// libavfilter, loaded when a conversion first builds a filter chain.
//
// The library brings some thirty libraries of its own (speech synthesis and recognition, GPU
// rendering, subtitle drawing, ...), and binding their symbols at start-up costs a tool more
// CPU than everything else it loads together. Describing a source and converting sound that
// needs no resampling never filter, yet paid it on every start. So the tools do not link
// libavfilter: the functions of it they call are defined here, and the first call loads it and
// hands every call on to it.

#include "av_support.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavfilter/version_major.h>
#include <libavutil/macros.h>
}

#include <dlfcn.h>

#include <atomic>
#include <string>

namespace {

constexpr const char* LibraryName = "libavfilter.so." AV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR);

std::atomic<bool> Loaded{false};

void* OpenLibrary() {
  // Kept loaded for the life of the process, as a linked library would be.
  void* library = ::dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = ::dlerror();
    throw TTranscodeError(std::string("cannot load ") + LibraryName + ", which filtering needs: " +
                          (reason ? reason : "unknown reason"));
  }
  Loaded = true;
  return library;
}

// Throws when the library cannot be loaded; the next call tries again.
void* Library() {
  static void* const library = OpenLibrary();
  return library;
}

template <typename TFunction>
TFunction Resolve(const char* name) {
  auto function = reinterpret_cast<TFunction>(::dlsym(Library(), name));
  if (!function)
    throw TTranscodeError(std::string(LibraryName) + " lacks " + name + ": a different FFmpeg than this program was built for");
  return function;
}

}  // namespace

// The library's function of that name, typed by its declaration in the library's headers, found once.
#define QUELLIVO_FILTER_FUNCTION(name) \
  static const auto function = Resolve<decltype(&::name)>(#name)

// Objects of the library exist only once it is loaded: freeing needs no load.
void avfilter_graph_free(AVFilterGraph** graph) {
  if (!graph || !*graph || !Loaded) return;
  QUELLIVO_FILTER_FUNCTION(avfilter_graph_free);
  function(graph);
}

void avfilter_inout_free(AVFilterInOut** inOut) {
  if (!inOut || !*inOut || !Loaded) return;
  QUELLIVO_FILTER_FUNCTION(avfilter_inout_free);
  function(inOut);
}

const AVFilter* avfilter_get_by_name(const char* name) {
  QUELLIVO_FILTER_FUNCTION(avfilter_get_by_name);
  return function(name);
}

AVFilterGraph* avfilter_graph_alloc(void) {
  QUELLIVO_FILTER_FUNCTION(avfilter_graph_alloc);
  return function();
}

int avfilter_graph_create_filter(AVFilterContext** filter, const AVFilter* kind, const char* name, const char* arguments,
                                 void* opaque, AVFilterGraph* graph) {
  QUELLIVO_FILTER_FUNCTION(avfilter_graph_create_filter);
  return function(filter, kind, name, arguments, opaque, graph);
}

int avfilter_graph_parse_ptr(AVFilterGraph* graph, const char* filters, AVFilterInOut** inputs, AVFilterInOut** outputs,
                             void* logContext) {
  QUELLIVO_FILTER_FUNCTION(avfilter_graph_parse_ptr);
  return function(graph, filters, inputs, outputs, logContext);
}

int avfilter_graph_config(AVFilterGraph* graph, void* logContext) {
  QUELLIVO_FILTER_FUNCTION(avfilter_graph_config);
  return function(graph, logContext);
}

AVFilterInOut* avfilter_inout_alloc(void) {
  QUELLIVO_FILTER_FUNCTION(avfilter_inout_alloc);
  return function();
}

int av_buffersrc_add_frame(AVFilterContext* source, AVFrame* frame) {
  QUELLIVO_FILTER_FUNCTION(av_buffersrc_add_frame);
  return function(source, frame);
}

int av_buffersrc_close(AVFilterContext* source, int64_t pts, unsigned flags) {
  QUELLIVO_FILTER_FUNCTION(av_buffersrc_close);
  return function(source, pts, flags);
}

int av_buffersink_get_frame(AVFilterContext* sink, AVFrame* frame) {
  QUELLIVO_FILTER_FUNCTION(av_buffersink_get_frame);
  return function(sink, frame);
}

AVRational av_buffersink_get_time_base(const AVFilterContext* sink) {
  QUELLIVO_FILTER_FUNCTION(av_buffersink_get_time_base);
  return function(sink);
}

void av_buffersink_set_frame_size(AVFilterContext* sink, unsigned frameSize) {
  QUELLIVO_FILTER_FUNCTION(av_buffersink_set_frame_size);
  function(sink, frameSize);
}
