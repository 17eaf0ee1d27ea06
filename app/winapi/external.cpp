// Window messages from other programs: the X11 form of posting or sending a
// message to another process's window.
//
// A request is a ClientMessage of type _WINAPI_MESSAGE, format 32, sent to the
// window's top-level X window:
//   l[0] message, l[1] wParam (32 bits, zero-extended), l[2] lParam (32 bits,
//   sign-extended), l[3] the sender's window for the reply (0 to post),
//   l[4] a serial number the reply repeats.
// Each field is read from its low 32 bits, all the wire carries; what a client in the
// same process might leave above them is ignored. Other formats, types and windows are
// dropped without a word. Only WM_USER and WM_COMMAND are taken: anything else sent is
// answered as refused, anything else posted is dropped.
// A send is answered with a ClientMessage of type _WINAPI_REPLY to that window:
//   l[0] the serial, l[1] and l[2] the result's low and high 32 bits,
//   l[3] 1 when the procedure ran, 0 when the message was refused,
//   l[4] the window that answered.
// Requests are read in the order they came, when the thread fetches messages; until then
// they wait in the connection. A send to a window that has gone is answered as refused.
#include "layer.h"

// Only what the program offers other programs is taken from them.
static bool AcceptedFromOutside(UINT message) {
  return message == WM_USER || message == WM_COMMAND;
}

std::optional<ExternalRequest> DecodeExternalMessage(const XClientMessageEvent &event,
                                                     ::Window frame) {
  if (event.format != 32 || event.message_type == 0 ||
      event.message_type != layer.atoms._WINAPI_MESSAGE || frame == 0 || event.window != frame)
    return std::nullopt;
  auto low = [&](int i) { return static_cast<std::uint32_t>(event.data.l[i]); };
  ExternalRequest request{};
  request.target = frame;
  request.message = low(0);
  request.wParam = static_cast<WPARAM>(low(1));
  request.lParam = static_cast<LPARAM>(static_cast<std::int32_t>(low(2)));
  request.replyTo = static_cast<::Window>(low(3));
  request.serial = low(4);
  bool send = request.replyTo != 0;
  if (AcceptedFromOutside(request.message))
    request.kind = send ? ExternalRequest::kSend : ExternalRequest::kPost;
  else if (send)
    request.kind = ExternalRequest::kRefusedSend;
  else
    return std::nullopt;
  return request;
}

// Sends the answer of a send back to the sender, ignoring a sender that has gone.
static void Reply(const ExternalRequest &request, LRESULT result, bool ran) {
  if (!layer.display)
    return;
  XEvent reply{};
  reply.xclient.type = ClientMessage;
  reply.xclient.window = request.replyTo;
  reply.xclient.message_type = layer.atoms._WINAPI_REPLY;
  reply.xclient.format = 32;
  reply.xclient.data.l[0] = static_cast<long>(request.serial);
  reply.xclient.data.l[1] = static_cast<long>(static_cast<std::uint64_t>(result) & 0xffffffffu);
  reply.xclient.data.l[2] = static_cast<long>(static_cast<std::uint64_t>(result) >> 32);
  reply.xclient.data.l[3] = ran ? 1 : 0;
  reply.xclient.data.l[4] = static_cast<long>(request.target);
  // Neither a round trip nor a flush, which would read in all that waits on the connection:
  // the answer goes out with the next request that needs one, or before the thread waits. A
  // sender gone meanwhile gives a BadWindow the error handler passes over.
  XSendEvent(layer.display, reply.xclient.window, False, NoEventMask, &reply);
}

// Carries out a request the window takes: queues a post, runs a send and answers it.
static void CarryOut(HWND window, const ExternalRequest &request) {
  if (request.kind == ExternalRequest::kPost)
    PostMessageA(window, request.message, request.wParam, request.lParam);
  else
    Reply(request, SendMessageA(window, request.message, request.wParam, request.lParam), true);
}

void OnExternalMessage(HWND window, const XClientMessageEvent &event) {
  std::optional<ExternalRequest> request =
      DecodeExternalMessage(event, window ? window->frame : event.window);
  if (!request)
    return;
  if (!window || request->kind == ExternalRequest::kRefusedSend) {
    if (request->kind != ExternalRequest::kPost)
      Reply(*request, 0, false);
    return;
  }
  CarryOut(window, *request);
}
