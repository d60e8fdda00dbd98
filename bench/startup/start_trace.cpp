// Notes the moments of a start that only the program itself sees, for the
// start-up figures of its desktop layer: when its main function is entered,
// when its desktop layer opens the display, when it asks a view for a page,
// and when it reads and answers each request of its own schemes (the web
// view's resource timings leave those requests out). The figures script
// loads this library into the program with LD_PRELOAD; each moment is a line
// "<microseconds since the epoch> <event> <address>" appended to the file
// that ELVAST_START_TRACE names. The processes the program starts are not
// traced.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

int trace_file = -1;

void note(const char* event, const char* address) {
  if (trace_file < 0) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  char line[1024];
  int length = std::snprintf(line, sizeof line, "%lld %s %s\n", static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000,
                             event, address != nullptr ? address : "-");
  if (length <= 0) return;
  if (length >= static_cast<int>(sizeof line)) {
    length = sizeof line;
    line[length - 1] = '\n';
  }
  // One write per line, appended: lines from two threads never mix.
  if (::write(trace_file, line, static_cast<std::size_t>(length)) < 0) trace_file = -1;
}

__attribute__((constructor)) void open_trace() {
  if (const char* path = std::getenv("ELVAST_START_TRACE")) {
    trace_file = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  unsetenv("LD_PRELOAD");
  unsetenv("ELVAST_START_TRACE");
}

using Main = int (*)(int, char**, char**);
Main program_main = nullptr;

int traced_main(int argc, char** argv, char** environment) {
  note("main", nullptr);
  return program_main(argc, argv, environment);
}

// The desktop layer's libraries are its own local dependencies, so their
// functions are looked up in them rather than in the global scope this
// library sits in.
template <typename Function>
Function from(const char* library_name, const char* name) {
  void* library = ::dlopen(library_name, RTLD_NOLOAD | RTLD_LAZY);
  return library != nullptr ? reinterpret_cast<Function>(::dlsym(library, name)) : nullptr;
}

template <typename Function>
Function real(const char* name) {
  return from<Function>("libwebkit2gtk-4.1.so.0", name);
}

const char* address_of(void* request) {
  static auto get_uri = real<const char* (*)(void*)>("webkit_uri_scheme_request_get_uri");
  return get_uri != nullptr ? get_uri(request) : nullptr;
}

}  // namespace

extern "C" {

int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(), void (*loader_fini)(),
                      void* stack_end) {
  using Start = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);
  auto start = reinterpret_cast<Start>(::dlsym(RTLD_NEXT, "__libc_start_main"));
  program_main = main;
  return start(traced_main, argc, argv, init, fini, loader_fini, stack_end);
}

// Called first by the desktop layer once it is loaded.
int gtk_init_check(int* argc, char*** argv) {
  static auto init = from<int (*)(int*, char***)>("libgtk-3.so.0", "gtk_init_check");
  note("layer", nullptr);
  const int opened = init(argc, argv);
  note("display", nullptr);
  return opened;
}

void webkit_web_view_load_uri(void* view, const char* address) {
  static auto load = real<void (*)(void*, const char*)>("webkit_web_view_load_uri");
  note("load", address);
  load(view, address);
}

// The desktop layer reads a request's method first, as the request arrives.
const char* webkit_uri_scheme_request_get_http_method(void* request) {
  static auto get_method = real<const char* (*)(void*)>("webkit_uri_scheme_request_get_http_method");
  note("read", address_of(request));
  return get_method(request);
}

void webkit_uri_scheme_request_finish_with_response(void* request, void* response) {
  static auto finish = real<void (*)(void*, void*)>("webkit_uri_scheme_request_finish_with_response");
  note("answered", address_of(request));
  finish(request, response);
}

void webkit_uri_scheme_request_finish_error(void* request, void* error) {
  static auto finish = real<void (*)(void*, void*)>("webkit_uri_scheme_request_finish_error");
  note("failed", address_of(request));
  finish(request, error);
}

}  // extern "C"
