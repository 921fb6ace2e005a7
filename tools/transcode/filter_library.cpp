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

// The library's functions, typed by their declarations in its headers.
struct TFilterFunctions {
  decltype(&::avfilter_get_by_name) GetByName;
  decltype(&::avfilter_graph_alloc) GraphAlloc;
  decltype(&::avfilter_graph_free) GraphFree;
  decltype(&::avfilter_graph_create_filter) GraphCreateFilter;
  decltype(&::avfilter_graph_parse_ptr) GraphParsePtr;
  decltype(&::avfilter_graph_config) GraphConfig;
  decltype(&::avfilter_inout_alloc) InOutAlloc;
  decltype(&::avfilter_inout_free) InOutFree;
  decltype(&::av_buffersrc_add_frame) SourceAddFrame;
  decltype(&::av_buffersrc_close) SourceClose;
  decltype(&::av_buffersink_get_frame) SinkGetFrame;
  decltype(&::av_buffersink_get_time_base) SinkGetTimeBase;
  decltype(&::av_buffersink_set_frame_size) SinkSetFrameSize;
};

std::atomic<bool> Loaded{false};

template <typename TFunction>
void Bind(void* library, const char* name, TFunction& function) {
  function = reinterpret_cast<TFunction>(::dlsym(library, name));
  if (!function) throw TTranscodeError(std::string(LibraryName) + " lacks " + name + ": a different FFmpeg than this program was built for");
}

TFilterFunctions LoadFunctions() {
  // Kept loaded for the life of the process, as a linked library would be.
  void* library = ::dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* reason = ::dlerror();
    throw TTranscodeError(std::string("cannot load ") + LibraryName + ", which filtering needs: " + (reason ? reason : "unknown reason"));
  }
  TFilterFunctions functions{};
  Bind(library, "avfilter_get_by_name", functions.GetByName);
  Bind(library, "avfilter_graph_alloc", functions.GraphAlloc);
  Bind(library, "avfilter_graph_free", functions.GraphFree);
  Bind(library, "avfilter_graph_create_filter", functions.GraphCreateFilter);
  Bind(library, "avfilter_graph_parse_ptr", functions.GraphParsePtr);
  Bind(library, "avfilter_graph_config", functions.GraphConfig);
  Bind(library, "avfilter_inout_alloc", functions.InOutAlloc);
  Bind(library, "avfilter_inout_free", functions.InOutFree);
  Bind(library, "av_buffersrc_add_frame", functions.SourceAddFrame);
  Bind(library, "av_buffersrc_close", functions.SourceClose);
  Bind(library, "av_buffersink_get_frame", functions.SinkGetFrame);
  Bind(library, "av_buffersink_get_time_base", functions.SinkGetTimeBase);
  Bind(library, "av_buffersink_set_frame_size", functions.SinkSetFrameSize);
  Loaded = true;
  return functions;
}

// Throws when the library cannot be loaded; the next call tries again.
const TFilterFunctions& Library() {
  static const TFilterFunctions functions = LoadFunctions();
  return functions;
}

}  // namespace

// Objects of the library exist only once it is loaded: freeing needs no load.
void avfilter_graph_free(AVFilterGraph** graph) {
  if (graph && *graph && Loaded) Library().GraphFree(graph);
}

void avfilter_inout_free(AVFilterInOut** inOut) {
  if (inOut && *inOut && Loaded) Library().InOutFree(inOut);
}

const AVFilter* avfilter_get_by_name(const char* name) { return Library().GetByName(name); }

AVFilterGraph* avfilter_graph_alloc(void) { return Library().GraphAlloc(); }

int avfilter_graph_create_filter(AVFilterContext** filter, const AVFilter* kind, const char* name, const char* arguments,
                                 void* opaque, AVFilterGraph* graph) {
  return Library().GraphCreateFilter(filter, kind, name, arguments, opaque, graph);
}

int avfilter_graph_parse_ptr(AVFilterGraph* graph, const char* filters, AVFilterInOut** inputs, AVFilterInOut** outputs,
                             void* logContext) {
  return Library().GraphParsePtr(graph, filters, inputs, outputs, logContext);
}

int avfilter_graph_config(AVFilterGraph* graph, void* logContext) { return Library().GraphConfig(graph, logContext); }

AVFilterInOut* avfilter_inout_alloc(void) { return Library().InOutAlloc(); }

int av_buffersrc_add_frame(AVFilterContext* source, AVFrame* frame) { return Library().SourceAddFrame(source, frame); }

int av_buffersrc_close(AVFilterContext* source, int64_t pts, unsigned flags) {
  return Library().SourceClose(source, pts, flags);
}

int av_buffersink_get_frame(AVFilterContext* sink, AVFrame* frame) { return Library().SinkGetFrame(sink, frame); }

AVRational av_buffersink_get_time_base(const AVFilterContext* sink) { return Library().SinkGetTimeBase(sink); }

void av_buffersink_set_frame_size(AVFilterContext* sink, unsigned frameSize) {
  Library().SinkSetFrameSize(sink, frameSize);
}
