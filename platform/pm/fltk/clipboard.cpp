// The clipboard's text through FLTK's selection calls.
#include <FL/Fl.H>
#include <FL/Fl_Widget.H>
#include <FL/x.H>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/pm/fltk/core.h"
#include "platform/pm/fltk/text.h"

namespace pmfltk {

using namespace pm;
using pm::Kind;
using pm::WindowInfo;

namespace {

class PasteReceiver : public Fl_Widget {
 public:
  PasteReceiver() : Fl_Widget(0, 0, 0, 0) {}
  void draw() override {}
  int handle(int e) override {
    if (e == FL_PASTE) {
      got = true;
      data.assign(Fl::event_text() ? Fl::event_text() : "", size_t(std::max(0, Fl::event_length())));
      return 1;
    }
    return 0;
  }
  bool got = false;
  std::string data;
};

}  // namespace

void FltkBackend::setClipboardText(const std::string &text) {
  std::string u = shownText(text);
  Fl::copy(u.c_str(), int(u.size()), 1);
  // Owned from now on for other programs too, not only once the request leaves at the
  // next wait.
  XFlush(fl_display);
}

bool FltkBackend::clipboardText(std::string *text) {
  if (!Fl::clipboard_contains(Fl::clipboard_plain_text)) return false;
  if (!Fl::first_window()) return false;  // the request needs a window of ours
  PasteReceiver r;
  Fl::paste(r, 1);
  // The answer comes as an event when another program owns the clipboard: wait for it
  // a short, bounded time.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!r.got && std::chrono::steady_clock::now() < end) Fl::wait(0.02);
  if (!r.got) return false;
  *text = programText(r.data.data(), r.data.size());
  return true;
}

}  // namespace pmfltk
