#pragma once
// libnghttp2, loaded on first need. The binary is not linked against it: only the v3 API over
// gRPC speaks HTTP/2, so a v2 run, a gateway run and bare start-up never pay for loading it.
// libnghttp2.so.14 is opened when the first HTTP/2 connection is made; each function used is
// resolved once into a table. nghttp2.h gives the functions' types only; calling nghttp2
// directly fails at link time.

#include <nghttp2/nghttp2.h>

#include "common/error.h"

namespace cfgctl::http::nghttp2 {

inline constexpr char kLibnghttp2[] = "libnghttp2.so.14";

// clang-format off
// The nghttp2 functions the program uses (the client side of a session, driven by memory
// buffers), and nghttp2_version, which tells which library was found.
#define CFGCTL_NGHTTP2_FUNCTIONS(X)                       \
  X(nghttp2_version)                                      \
  X(nghttp2_session_callbacks_new)                        \
  X(nghttp2_session_callbacks_del)                        \
  X(nghttp2_session_callbacks_set_on_frame_recv_callback) \
  X(nghttp2_session_callbacks_set_on_data_chunk_recv_callback) \
  X(nghttp2_session_callbacks_set_on_stream_close_callback) \
  X(nghttp2_session_callbacks_set_on_header_callback)     \
  X(nghttp2_session_callbacks_set_on_frame_send_callback) \
  X(nghttp2_option_new)                                   \
  X(nghttp2_option_del)                                   \
  X(nghttp2_option_set_max_reserved_remote_streams)       \
  X(nghttp2_session_client_new2)                          \
  X(nghttp2_session_del)                                  \
  X(nghttp2_submit_settings)                              \
  X(nghttp2_submit_request)                               \
  X(nghttp2_submit_rst_stream)                            \
  X(nghttp2_session_set_local_window_size)                \
  X(nghttp2_session_mem_send)                             \
  X(nghttp2_session_mem_recv)                             \
  X(nghttp2_session_want_read)                            \
  X(nghttp2_session_want_write)                           \
  X(nghttp2_session_get_next_stream_id)                   \
  X(nghttp2_strerror)                                     \
  X(nghttp2_http2_strerror)
// clang-format on

#define CFGCTL_NGHTTP2_MEMBER(name) decltype(&::name) name = nullptr;

struct Libnghttp2 {
  CFGCTL_NGHTTP2_FUNCTIONS(CFGCTL_NGHTTP2_MEMBER)
};

#undef CFGCTL_NGHTTP2_MEMBER

// libnghttp2, opened on the first call; later calls give the same table or the same error.
//   cannot load nghttp2: libnghttp2.so.14: cannot open shared object file: No such file or
//   directory cannot load nghttp2: libnghttp2.so.14 has no function nghttp2_session_mem_recv
// One thread at a time for the first call.
common::Result<const Libnghttp2*> Get();

// Opens the library `soname` and resolves the table from it; for tests of the messages.
common::Result<Libnghttp2> LoadLibnghttp2(const char* soname);

}  // namespace cfgctl::http::nghttp2
