// Message boxes: a modal FLTK window with the text and the buttons the style asks for.
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/pm/fltk/core.h"
#include "platform/pm/fltk/text.h"
#include "platform/pm/fltk/views.h"
#include "platform/pm/fltk/wm.h"

namespace pmfltk {

using namespace pm;
using pm::Kind;
using pm::WindowInfo;

namespace {

struct BoxState {
  ULONG result = 0;
};

// Each box window keeps its state in the user data of its first child (the text).
void boxButton(Fl_Widget *w, void *data) {
  auto *st = static_cast<BoxState *>(w->window()->child(0)->user_data());
  st->result = ULONG(reinterpret_cast<uintptr_t>(data));
}

}  // namespace

ULONG FltkBackend::messageBox(const pm::MessageBoxRequest &req) {
  syncAll();
  struct Btn {
    const char *label;
    ULONG id;
  };
  std::vector<Btn> buttons;
  switch (req.style & 0x000F) {
    case MB_OKCANCEL: buttons = {{"OK", MBID_OK}, {"Cancel", MBID_CANCEL}}; break;
    case MB_RETRYCANCEL: buttons = {{"Retry", MBID_RETRY}, {"Cancel", MBID_CANCEL}}; break;
    case MB_ABORTRETRYIGNORE: buttons = {{"Abort", MBID_ABORT}, {"Retry", MBID_RETRY}, {"Ignore", MBID_IGNORE}}; break;
    case MB_YESNO: buttons = {{"Yes", MBID_YES}, {"No", MBID_NO}}; break;
    case MB_YESNOCANCEL: buttons = {{"Yes", MBID_YES}, {"No", MBID_NO}, {"Cancel", MBID_CANCEL}}; break;
    case MB_CANCEL: buttons = {{"Cancel", MBID_CANCEL}}; break;
    case MB_ENTER: buttons = {{"Enter", MBID_ENTER}}; break;
    case MB_ENTERCANCEL: buttons = {{"Enter", MBID_ENTER}, {"Cancel", MBID_CANCEL}}; break;
    default: buttons = {{"OK", MBID_OK}}; break;
  }
  FontChoice f = fontFromName("10.Helv");
  // As a label: "@" would start a symbol, so it is doubled.
  std::string text;
  for (char c : shownText(req.text)) {
    if (c == '@') text += c;
    text += c;
  }
  fl_font(f.face, f.size);
  int tw = 0, th = 0;
  fl_measure(text.c_str(), tw, th, 1);
  tw = std::clamp(tw, 160, 560);
  if (tw == 560) {
    int w2 = tw;
    th = 0;
    fl_measure(text.c_str(), w2, th, 1);
  }
  int bw = 80, bh = 26, gap = 10;
  int boxW = std::max(tw + 48, int(buttons.size()) * (bw + gap) + 30);  // the label's box keeps a margin
  int boxH = th + bh + 50;
  LONG sx, sy;
  screenSize(&sx, &sy);
  BoxState st;
  auto *win = new Fl_Double_Window(int(sx / 2 - boxW / 2), int(sy / 2 - boxH / 2), boxW, boxH);
  win->copy_label(shownText(req.title).c_str());
  auto *label = new Fl_Box(20, 15, boxW - 40, th + 4);
  label->user_data(&st);
  label->copy_label(text.c_str());
  label->labelfont(f.face);
  label->labelsize(f.size);
  label->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_WRAP);
  label->labeltype(FL_NORMAL_LABEL);
  int total = int(buttons.size()) * bw + int(buttons.size() - 1) * gap;
  int bx = (boxW - total) / 2;
  ULONG def = (req.style & MB_DEFBUTTON3) ? 2 : (req.style & MB_DEFBUTTON2) ? 1 : 0;
  Fl_Button *first = nullptr;
  for (size_t k = 0; k < buttons.size(); ++k) {
    Fl_Button *b = k == def ? new Fl_Return_Button(bx, boxH - bh - 12, bw, bh) : new Fl_Button(bx, boxH - bh - 12, bw, bh);
    b->copy_label(buttons[k].label);
    b->labelfont(f.face);
    b->labelsize(f.size);
    b->callback(boxButton, reinterpret_cast<void *>(uintptr_t(buttons[k].id)));
    if (k == def) first = b;
    bx += bw + gap;
  }
  win->end();
  win->set_modal();
  win->show();
  // It stays above its owner's frame (without one, above the active frame) and keeps the
  // keyboard while it is up.
  Node *owner = node(pm::pmTopFrame(req.owner));
  if (!owner || !owner->frame) owner = node(pm::pmActiveFrame());
  setOwner(win, owner && owner->frame ? owner->frame : nullptr);
  setModal(win, true);
  if (first) first->take_focus();
  // Escape or the window manager's close: Cancel when offered, else the default button.
  ULONG cancelId = buttons.back().id == MBID_CANCEL ? MBID_CANCEL : buttons[def].id;
  // Boxes may nest (one opened by a watched descriptor's call while another is open): each
  // finds its own state through its window.
  win->callback([](Fl_Widget *w, void *data) {
    auto *box = static_cast<Fl_Window *>(w);
    static_cast<BoxState *>(box->child(0)->user_data())->result = ULONG(reinterpret_cast<uintptr_t>(data));
  }, reinterpret_cast<void *>(uintptr_t(cancelId)));
  {
    ModalLoop modal(this);
    while (st.result == 0 && win->shown()) Fl::wait();
  }
  if (st.result == 0) st.result = cancelId;
  win->hide();
  Fl::delete_widget(win);
  return st.result;
}

}  // namespace pmfltk
