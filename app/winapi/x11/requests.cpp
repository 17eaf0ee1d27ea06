// Window messages from other programs: the X11 form of posting or sending a message to
// another process's window, in the wire format of requests.h. Other formats, types and
// windows are dropped without a word. Only WM_USER and WM_COMMAND are taken: anything else
// sent is answered as refused, anything else posted is dropped. Requests are read in the
// order they came, when the thread fetches messages; until then they wait in the connection.
// A send to a window that has gone is answered as refused.
#include "x11/requests.h"
#include "x11/x11.h"

namespace winapi::x11 {

std::optional<ExternalRequest> DecodeExternalMessage(const XClientMessageEvent &event,
                                                     ::Window frame) {
  if (frame == 0 || event.window != frame)
    return std::nullopt;
  auto wire = requests::DecodeRequest(event, State().atoms._WINAPI_MESSAGE);
  if (!wire)
    return std::nullopt;
  ExternalRequest request{};
  request.target = frame;
  request.message = wire->message;
  request.wParam = static_cast<WPARAM>(wire->wParam);
  request.lParam = static_cast<LPARAM>(wire->lParam);
  request.replyTo = wire->replyTo;
  request.serial = wire->serial;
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
  if (!State().display)
    return;
  XEvent answer = requests::EncodeAnswer(
      {request.serial, static_cast<std::uint64_t>(result), ran, request.target}, request.replyTo,
      State().atoms._WINAPI_REPLY);
  // Neither a round trip nor a flush, which would read in all that waits on the connection:
  // the answer goes out with the next request that needs one, or before the thread waits. A
  // sender gone meanwhile gives a BadWindow the error handler passes over.
  XSendEvent(State().display, request.replyTo, False, NoEventMask, &answer);
}
// Carries out a request the window takes: queues a post, or has a send run and answered.
static void CarryOut(HWND window, const ExternalRequest &request) {
  if (request.kind == ExternalRequest::kPost)
    ReportPostFromElsewhere(window, request.message, request.wParam, request.lParam);
  else
    ReportSendFromElsewhere(window, request.message, request.wParam, request.lParam,
                            [request](LRESULT result, bool ran) { Reply(request, result, ran); });
}

void OnExternalMessage(HWND window, const XClientMessageEvent &event) {
  std::optional<ExternalRequest> request =
      DecodeExternalMessage(event, window ? Frame(window) : event.window);
  if (!request)
    return;
  if (!window || request->kind == ExternalRequest::kRefusedSend) {
    if (request->kind != ExternalRequest::kPost)
      ReportSendFromElsewhere(nullptr, request->message, 0, 0,
                              [request = *request](LRESULT, bool) { Reply(request, 0, false); });
    return;
  }
  CarryOut(window, *request);
}

} // namespace winapi::x11
