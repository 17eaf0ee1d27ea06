// libsystemd's D-Bus library, sd-bus, loaded with dlopen once a screen reader's bus is to be
// found, as the backends load theirs: the program links none of it. Including this header
// makes the calls, written as sd-bus names them, go through a table of the functions looked
// up in it.
#pragma once

#include <systemd/sd-bus.h>

namespace winapi::atspi {

// The functions of sd-bus the layer calls.
#define WINAPI_SDBUS_FUNCTIONS(F)                                                                  \
  F(sd_bus_add_fallback)                                                                           \
  F(sd_bus_call_async)                                                                             \
  F(sd_bus_close)                                                                                  \
  F(sd_bus_get_events)                                                                             \
  F(sd_bus_get_fd)                                                                                 \
  F(sd_bus_get_timeout)                                                                            \
  F(sd_bus_get_unique_name)                                                                        \
  F(sd_bus_is_ready)                                                                               \
  F(sd_bus_match_signal_async)                                                                     \
  F(sd_bus_message_append)                                                                         \
  F(sd_bus_message_append_basic)                                                                   \
  F(sd_bus_message_close_container)                                                                \
  F(sd_bus_message_enter_container)                                                                \
  F(sd_bus_message_exit_container)                                                                 \
  F(sd_bus_message_get_error)                                                                      \
  F(sd_bus_message_get_interface)                                                                  \
  F(sd_bus_message_get_member)                                                                     \
  F(sd_bus_message_get_path)                                                                       \
  F(sd_bus_message_get_type)                                                                       \
  F(sd_bus_message_new_method_call)                                                                \
  F(sd_bus_message_new_method_return)                                                              \
  F(sd_bus_message_new_signal)                                                                     \
  F(sd_bus_message_open_container)                                                                 \
  F(sd_bus_message_read)                                                                           \
  F(sd_bus_message_read_basic)                                                                     \
  F(sd_bus_message_unref)                                                                          \
  F(sd_bus_new)                                                                                    \
  F(sd_bus_open_user)                                                                              \
  F(sd_bus_process)                                                                                \
  F(sd_bus_reply_method_errorf)                                                                    \
  F(sd_bus_send)                                                                                   \
  F(sd_bus_set_address)                                                                            \
  F(sd_bus_set_bus_client)                                                                         \
  F(sd_bus_slot_unref)                                                                             \
  F(sd_bus_start)                                                                                  \
  F(sd_bus_unref)

// sd-bus's functions, looked up once it is loaded.
struct SdBusFunctions {
// The type of each pointer is taken from libsystemd's own declaration, so a member can't differ
// from the function it stands for: sd_bus_close becomes "decltype(&::sd_bus_close) sd_bus_close =
// nullptr". The leading :: picks the library's function rather than the member of the same name,
// and decltype doesn't evaluate its operand, so nothing has to be linked.
#define WINAPI_SDBUS_FUNCTION(name) decltype(&::name) name = nullptr;
  // The same list makes the members here and the lookups in LoadSdBus, where one name not found
  // fails the whole load. A function added to it also needs its define below, or calls would
  // bypass the table and need the library at link time.
  WINAPI_SDBUS_FUNCTIONS(WINAPI_SDBUS_FUNCTION)
#undef WINAPI_SDBUS_FUNCTION
};
// Filled in one assignment, after every lookup has succeeded; until then all its pointers are
// null. A call is therefore valid only after LoadSdBus has returned true, which StartWhenIdle
// checks before it makes a connection.
extern SdBusFunctions sdbus;

// Loads libsystemd and looks its functions up, once; false when it cannot be.
bool LoadSdBus();

} // namespace winapi::atspi

// The calls go through the table; not in the file that fills it in.
#ifndef WINAPI_LOADING_LIBRARIES
#define sd_bus_add_fallback ::winapi::atspi::sdbus.sd_bus_add_fallback
// A macro isn't expanded again inside its own expansion, so the last name here stays the member's.
// The leading :: lets the call be written in any namespace.
#define sd_bus_call_async ::winapi::atspi::sdbus.sd_bus_call_async
// Closing doesn't flush what is queued, which is what Drop relies on.
#define sd_bus_close ::winapi::atspi::sdbus.sd_bus_close
// The events wanted change with the connection's state, so AddDescriptors asks again for each
// wait.
#define sd_bus_get_events ::winapi::atspi::sdbus.sd_bus_get_events
#define sd_bus_get_fd ::winapi::atspi::sdbus.sd_bus_get_fd
// The time given is absolute, in microseconds of CLOCK_MONOTONIC, with UINT64_MAX for none.
// TimeoutOf makes it relative and WaitBound rounds it up to milliseconds: 1500 becomes 2, as 1
// would end the wait before the timeout was due.
#define sd_bus_get_timeout ::winapi::atspi::sdbus.sd_bus_get_timeout
#define sd_bus_get_unique_name ::winapi::atspi::sdbus.sd_bus_get_unique_name
#define sd_bus_is_ready ::winapi::atspi::sdbus.sd_bus_is_ready
#define sd_bus_match_signal_async ::winapi::atspi::sdbus.sd_bus_match_signal_async
// Variadic: the arguments must match the type string in number and width, which the compiler
// doesn't check.
#define sd_bus_message_append ::winapi::atspi::sdbus.sd_bus_message_append
#define sd_bus_message_append_basic ::winapi::atspi::sdbus.sd_bus_message_append_basic
#define sd_bus_message_close_container ::winapi::atspi::sdbus.sd_bus_message_close_container
#define sd_bus_message_enter_container ::winapi::atspi::sdbus.sd_bus_message_enter_container
#define sd_bus_message_exit_container ::winapi::atspi::sdbus.sd_bus_message_exit_container
#define sd_bus_message_get_error ::winapi::atspi::sdbus.sd_bus_message_get_error
#define sd_bus_message_get_interface ::winapi::atspi::sdbus.sd_bus_message_get_interface
#define sd_bus_message_get_member ::winapi::atspi::sdbus.sd_bus_message_get_member
#define sd_bus_message_get_path ::winapi::atspi::sdbus.sd_bus_message_get_path
#define sd_bus_message_get_type ::winapi::atspi::sdbus.sd_bus_message_get_type
#define sd_bus_message_new_method_call ::winapi::atspi::sdbus.sd_bus_message_new_method_call
#define sd_bus_message_new_method_return ::winapi::atspi::sdbus.sd_bus_message_new_method_return
#define sd_bus_message_new_signal ::winapi::atspi::sdbus.sd_bus_message_new_signal
#define sd_bus_message_open_container ::winapi::atspi::sdbus.sd_bus_message_open_container
// Strings read belong to the message, so OnEmbedded copies them into the bridge before the reply
// goes away.
#define sd_bus_message_read ::winapi::atspi::sdbus.sd_bus_message_read
#define sd_bus_message_read_basic ::winapi::atspi::sdbus.sd_bus_message_read_basic
// Accepts null, so AskSessionBus can call it even when no message was made. After a send or an
// asynchronous call the bus holds its own reference.
#define sd_bus_message_unref ::winapi::atspi::sdbus.sd_bus_message_unref
#define sd_bus_new ::winapi::atspi::sdbus.sd_bus_new
#define sd_bus_open_user ::winapi::atspi::sdbus.sd_bus_open_user
// Reply and path handlers run inside this call. A positive result means there may be more to do,
// hence the loop in ProcessConnection; a negative one makes it drop the connection.
#define sd_bus_process ::winapi::atspi::sdbus.sd_bus_process
#define sd_bus_reply_method_errorf ::winapi::atspi::sdbus.sd_bus_reply_method_errorf
#define sd_bus_send ::winapi::atspi::sdbus.sd_bus_send
#define sd_bus_set_address ::winapi::atspi::sdbus.sd_bus_set_address
// Has to come before the start: it makes the connection say Hello, which gives it its unique name.
#define sd_bus_set_bus_client ::winapi::atspi::sdbus.sd_bus_set_bus_client
#define sd_bus_slot_unref ::winapi::atspi::sdbus.sd_bus_slot_unref
// Returns before the handshake is over, so Process waits for sd_bus_is_ready before it calls
// Embed.
#define sd_bus_start ::winapi::atspi::sdbus.sd_bus_start
#define sd_bus_unref ::winapi::atspi::sdbus.sd_bus_unref
#endif
