// Window messages from other programs: the X11 form of posting or sending a
// message to another process's window.
//
// A request is a ClientMessage of type _WINAPI_MESSAGE, format 32, sent to the
// window's top-level X window:
//   l[0] message, l[1] wParam (32 bits, zero-extended), l[2] lParam (32 bits,
//   sign-extended), l[3] the sender's window for the reply (0 to post),
//   l[4] a serial number the reply repeats.
// A send is answered with a ClientMessage of type _WINAPI_REPLY to that window:
//   l[0] the serial, l[1] and l[2] the result's low and high 32 bits,
//   l[3] 1 when the procedure ran, 0 when the message was refused,
//   l[4] the window that answered.
#include "layer.h"

// Only what the program offers other programs is taken from them.
static bool AcceptedFromOutside(UINT message) {
  return message == WM_USER || message == WM_COMMAND;
}

// Where an X error from one request goes: it is remembered instead of reported.
static bool requestFailed;
static int NoteError(Display *, XErrorEvent *) {
  requestFailed = true;
  return 0;
}

// Sends the answer of a send back to the sender, ignoring a sender that has gone.
static void Reply(::Window answering, const XClientMessageEvent &request, LRESULT result,
                  bool ran) {
  XEvent reply{};
  reply.xclient.type = ClientMessage;
  reply.xclient.window = static_cast<::Window>(request.data.l[3]);
  reply.xclient.message_type = layer.atoms._WINAPI_REPLY;
  reply.xclient.format = 32;
  reply.xclient.data.l[0] = request.data.l[4];
  reply.xclient.data.l[1] = static_cast<long>(static_cast<std::uint64_t>(result) & 0xffffffffu);
  reply.xclient.data.l[2] = static_cast<long>(static_cast<std::uint64_t>(result) >> 32);
  reply.xclient.data.l[3] = ran ? 1 : 0;
  reply.xclient.data.l[4] = static_cast<long>(answering);
  XSync(layer.display, False);
  requestFailed = false;
  auto previous = XSetErrorHandler(NoteError);
  XSendEvent(layer.display, reply.xclient.window, False, NoEventMask, &reply);
  XSync(layer.display, False);
  XSetErrorHandler(previous);
}

void OnExternalMessage(HWND window, const XClientMessageEvent &event) {
  if (event.format != 32 || event.window != window->frame)
    return;
  if (!layer.fetching) {
    if (layer.deferredSends.size() < kPostedQueueLimit)
      layer.deferredSends.push_back(event);
    return;
  }
  UINT message = static_cast<UINT>(static_cast<std::uint32_t>(event.data.l[0]));
  auto wParam = static_cast<WPARAM>(static_cast<std::uint32_t>(event.data.l[1]));
  auto lParam = static_cast<LPARAM>(static_cast<std::int32_t>(event.data.l[2]));
  bool send = event.data.l[3] != 0;
  ::Window frame = window->frame;
  if (!AcceptedFromOutside(message)) {
    if (send)
      Reply(frame, event, 0, false);
    return;
  }
  if (!send) {
    PostMessageA(window, message, wParam, lParam);
    return;
  }
  Reply(frame, event, SendMessageA(window, message, wParam, lParam), true);
}

void DeliverDeferredSends() {
  while (!layer.deferredSends.empty()) {
    XClientMessageEvent event = layer.deferredSends.front();
    layer.deferredSends.erase(layer.deferredSends.begin());
    if (HWND window = WindowFromXid(event.window))
      OnExternalMessage(window, event);
  }
}
