/*
 * Draws and drives three controls, a list, a spin button and a multi-line editor, whose
 * surroundings are reached through callbacks. The list and the spin button ask their hooks for
 * counts, values and text again whenever they draw or take an event, and hand the user's actions
 * back through other hooks. The list itself keeps a cursor line and a record of which lines were
 * cut short, written while drawing and read later for the tooltip. The editor owns its text
 * buffer, filters events before FLTK's editor gets them, and learns of text changes from a buffer
 * callback.
 */
#include "platform/pm/fltk/widgets.h"

#include <FL/Fl.H>
#include <FL/Fl_Tooltip.H>
#include <FL/fl_draw.H>

#include <algorithm>

namespace pmfltk {

// ---------------------------------------------------------------- ListView

namespace {
constexpr int kBar = 16;          // scroll bar width
constexpr int kDescenderRows = 4; // rows below an owner-drawn line that its text may use
}

ListView::ListView(int x, int y, int w, int h) : Fl_Group(x, y, w, h), bar_(x + w - kBar, y, kBar, h) {
  box(FL_DOWN_BOX);
  color(FL_BACKGROUND2_COLOR);
  bar_.type(FL_VERTICAL);
  bar_.callback(scrolled, this);
  bar_.linesize(1);
  // The Fl_Group constructor made this the current group, so bar_ became its child; closing it
  // here keeps widgets created later from landing inside the list.
  end();
  resizable(nullptr);
}

void ListView::resize(int x, int y, int w, int h) {
  // Goes past Fl_Group::resize, which would lay out the children itself; the bar is placed by hand
  // to keep its fixed width inside the box frame.
  Fl_Widget::resize(x, y, w, h);
  bar_.resize(x + w - kBar - Fl::box_dx(box()), y + Fl::box_dy(box()), kBar, h - Fl::box_dh(box()));
}

// A positive height from the hook wins, otherwise the font decides. The result is at least 1
// because visibleLines, lineAt and draw divide by it.
int ListView::lineHeight() const {
  int h = hooks.itemHeight ? hooks.itemHeight() : 0;
  if (h <= 0) {
    fl_font(font, fontSize);
    h = fl_height();
  }
  return std::max(h, 1);
}

// Counts whole lines: 100 pixels of inner height and 16-pixel lines give 6, although draw also
// paints the visible part of a seventh.
int ListView::visibleLines() const { return std::max(1, (h() - Fl::box_dh(box())) / lineHeight()); }

void ListView::syncScrollbar() {
  int n = hooks.count ? hooks.count() : 0;
  int vis = visibleLines();
  int top = hooks.top ? hooks.top() : 0;
  top = std::clamp(top, 0, std::max(0, n - vis));
  // With 3 lines and room for 10 the total passed is 10, so the slider fills its track, and the
  // bar is then deactivated.
  bar_.value(top, vis, 0, std::max(n, vis));
  if (n > vis)
    bar_.activate();
  else
    bar_.deactivate();
}

void ListView::scrolled(Fl_Widget *, void *data) {
  auto *self = static_cast<ListView *>(data);
  if (self->hooks.setTop) self->hooks.setTop(self->bar_.value());
  self->redraw();
}

void ListView::showLine(int i) {
  if (!hooks.setTop || i < 0) return;
  int top = shownTop();
  int vis = visibleLines();
  if (i < top)
    hooks.setTop(i);
  else if (i >= top + vis)
    hooks.setTop(i - vis + 1);
  redraw();
}

// With 20 lines, 8 of them visible, a top of 15 gives 12. The hook's own value is not corrected,
// so code that maps lines to pixels has to start from this result.
int ListView::shownTop() const {
  int n = hooks.count ? hooks.count() : 0;
  int top = hooks.top ? hooks.top() : 0;
  return std::clamp(top, 0, std::max(0, n - visibleLines()));
}

int ListView::lineAt(int yInWindow) const {
  int rel = yInWindow - y() - Fl::box_dy(box());
  if (rel < 0) return -1;
  int i = shownTop() + rel / lineHeight();
  int n = hooks.count ? hooks.count() : 0;
  return i < n ? i : -1;
}

void ListView::draw() {
  syncScrollbar();
  draw_box();
  int ix = x() + Fl::box_dx(box()), iy = y() + Fl::box_dy(box());
  int iw = w() - Fl::box_dw(box()) - kBar, ih = h() - Fl::box_dh(box());
  fl_push_clip(ix, iy, iw, ih);
  fl_color(color());
  fl_rectf(ix, iy, iw, ih);
  int n = hooks.count ? hooks.count() : 0;
  int lh = lineHeight();
  int top = shownTop();
  // Sized to the present count, so that both loops below can index it by line; lines out of view
  // stay marked as not cut.
  cut_.assign(size_t(std::max(n, 0)), 0);
  if (hooks.drawItem) {
    // Owner-drawn lines put their baseline at the bottom of their own rectangle, so the
    // descenders reach into the next line's top rows (above that line's text). Lines are
    // drawn from the last one up, each clipped to its rectangle and the few rows below,
    // so that a line's fill does not wipe the descenders of the line above.
    int last = std::min(n - 1, top + (ih + lh - 1) / lh - 1);
    for (int i = last; i >= top; --i) {
      int yy = iy + (i - top) * lh;
      bool sel = hooks.selected && hooks.selected(i);
      // The extra rows leave room for descenders, but the clip ends at the list's bottom edge: a
      // 16-pixel line gets 20 rows unless fewer remain.
      fl_push_clip(ix, yy, iw, std::min(lh + kDescenderRows, iy + ih - yy));
      cut_[size_t(i)] = hooks.drawItem(i, ix, yy, iw, lh, sel) ? 1 : 0;
      fl_pop_clip();
    }
  }
  // Runs for both kinds of list: plain lines are painted here, and the focus rectangle goes on
  // last, where no line's fill can cover it.
  for (int i = top, yy = iy; i < n && yy < iy + ih; ++i, yy += lh) {
    if (hooks.drawItem) {
      // drawn above
    } else {
      bool sel = hooks.selected && hooks.selected(i);
      fl_color(sel ? FL_SELECTION_COLOR : color());
      fl_rectf(ix, yy, iw, lh);
      fl_color(sel ? fl_contrast(FL_FOREGROUND_COLOR, FL_SELECTION_COLOR) : FL_FOREGROUND_COLOR);
      fl_font(font, fontSize);
      std::string t = hooks.text ? hooks.text(i) : std::string();
      fl_draw(t.c_str(), ix + 2, yy + lh - fl_descent());
      // The text starts 2 pixels in, so in a 180-pixel line a text 179 pixels wide already counts
      // as cut.
      cut_[size_t(i)] = ix + 2 + int(fl_width(t.c_str())) > ix + iw ? 1 : 0;
    }
    if (i == cursor_ && Fl::focus() == this) {
      fl_color(FL_FOREGROUND_COLOR);
      fl_line_style(FL_DOT);
      fl_rect(ix, yy, iw, lh);
      // The line style is global to FLTK's drawing, so it is put back before anything else is
      // drawn.
      fl_line_style(0);
    }
  }
  fl_pop_clip();
  draw_child(bar_);
}

void ListView::tipFor(int yInWindow) {
  int i = lineAt(yInWindow);
  // cut_ dates from the last draw, and the list may have grown since, hence the check against its
  // size as well as the line.
  if (i < 0 || size_t(i) >= cut_.size() || !cut_[size_t(i)] || !hooks.text) {
    tooltip(nullptr);
    Fl_Tooltip::enter_area(this, 0, 0, 0, 0, nullptr);
    return;
  }
  // Tabs as blanks; "@" doubled, as FLTK would read it as a symbol.
  std::string tip;
  for (char c : hooks.text(i)) {
    if (c == '@') tip += '@';
    tip += c == '\t' ? ' ' : c;
  }
  if (!tooltip() || tip != tooltip()) copy_tooltip(tip.c_str());
  int lh = lineHeight();
  int yy = y() + Fl::box_dy(box()) + (i - shownTop()) * lh;
  // Ties the tip to this line's rectangle rather than the whole widget, so each cut line can show
  // its own text.
  Fl_Tooltip::enter_area(this, x(), yy, w() - kBar, lh, tooltip());
}

int ListView::handle(int event) {
  switch (event) {
    case FL_ENTER:
    case FL_MOVE:
      tipFor(Fl::event_y());
      Fl_Group::handle(event);
      // FLTK sends FL_MOVE to a widget that accepted FL_ENTER, so both are answered with 1 to keep
      // the tooltip following the pointer.
      return 1;
    case FL_PUSH: {
      if (Fl::event_x() >= bar_.x()) return Fl_Group::handle(event);
      if (Fl::visible_focus()) take_focus();
      int i = lineAt(Fl::event_y());
      // A right click leaves the cursor and the selection alone and opens the context hook even
      // below the last line.
      if (Fl::event_button() == FL_RIGHT_MOUSE) {
        if (hooks.context) hooks.context(Fl::event_x(), Fl::event_y());
        return 1;
      }
      if (i >= 0) {
        cursor_ = i;
        if (hooks.choose) hooks.choose(i, multiple || Fl::event_ctrl());
        // On a double click the line has been chosen before enter is called, so the enter hook can
        // rely on the choice already reported.
        if (Fl::event_clicks() && hooks.enter) hooks.enter(i);
      }
      redraw();
      return 1;
    }
    case FL_MOUSEWHEEL: {
      if (!hooks.setTop || !hooks.top) return 0;
      int n = hooks.count ? hooks.count() : 0;
      // Starts from the clamped top, three lines per wheel unit, so a stale top from the hook does
      // not swallow the first movement.
      int top = std::clamp(shownTop() + Fl::event_dy() * 3, 0, std::max(0, n - visibleLines()));
      hooks.setTop(top);
      redraw();
      return 1;
    }
    case FL_FOCUS:
    case FL_UNFOCUS:
      redraw();
      return Fl::visible_focus() ? 1 : 0;
    case FL_KEYBOARD: {
      int n = hooks.count ? hooks.count() : 0;
      if (n == 0) return 0;
      int k = Fl::event_key();
      if (k == 'c' && Fl::event_ctrl()) {
        if (hooks.copy) hooks.copy();
        return 1;
      }
      int next = cursor_;
      if (k == FL_Up) next = std::max(0, cursor_ - 1);
      else if (k == FL_Down) next = std::min(n - 1, cursor_ + 1);
      else if (k == FL_Home) next = 0;
      else if (k == FL_End) next = n - 1;
      else if (k == ' ' && multiple && cursor_ >= 0) {
        if (hooks.choose) hooks.choose(cursor_, true);
        redraw();
        return 1;
      } else if ((k == FL_Enter || k == FL_KP_Enter) && cursor_ >= 0) {
        if (hooks.enter) hooks.enter(cursor_);
        return 1;
      } else {
        return 0;
      }
      cursor_ = next;
      // In a multiple-selection list the keys move just the cursor; Space toggles the line it is
      // on.
      if (!multiple && hooks.choose) hooks.choose(next, false);
      showLine(next);
      return 1;
    }
    default:
      return Fl_Group::handle(event);
  }
}

// ---------------------------------------------------------------- SpinView

namespace {
constexpr int kArrows = 14;  // width of the arrow column
}

SpinView::SpinView(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {
  box(FL_DOWN_BOX);
  color(FL_BACKGROUND2_COLOR);
}

// Wraps one past either limit to the other: with limits 1 to 5, a step up from 5 gives 6 and so 1,
// a step down from 1 gives 0 and so 5. No wrapping happens when the upper limit is below the
// lower.
void SpinView::step(int delta) {
  if (!hooks.value || !hooks.change) return;
  long lo = hooks.lower ? hooks.lower() : 0, hi = hooks.upper ? hooks.upper() : 0;
  long v = hooks.value() + delta;
  if (hi >= lo) {
    // The arrows wrap around at the limits, as a spin button does.
    if (v > hi) v = lo;
    if (v < lo) v = hi;
  }
  hooks.change(v);
  redraw();
}

void SpinView::draw() {
  int aw = kArrows;
  draw_box(box(), x(), y(), w() - aw, h(), active_r() ? color() : fl_inactive(color()));
  char buf[32];
  snprintf(buf, sizeof buf, "%ld", hooks.value ? hooks.value() : 0L);
  fl_font(font, fontSize);
  fl_color(active_r() ? FL_FOREGROUND_COLOR : fl_inactive(FL_FOREGROUND_COLOR));
  fl_draw(buf, x(), y(), w() - aw, h(), FL_ALIGN_CENTER);
  int ax = x() + w() - aw, half = h() / 2;
  draw_box(pressed_ == 1 ? FL_DOWN_BOX : FL_UP_BOX, ax, y(), aw, half, FL_BACKGROUND_COLOR);
  // The lower button takes the odd pixel: a height of 21 is split into 10 and 11.
  draw_box(pressed_ == -1 ? FL_DOWN_BOX : FL_UP_BOX, ax, y() + half, aw, h() - half, FL_BACKGROUND_COLOR);
  Fl_Color arrow = active_r() ? FL_FOREGROUND_COLOR : fl_inactive(FL_FOREGROUND_COLOR);
  fl_color(arrow);
  int cx = ax + aw / 2;
  fl_polygon(cx - 3, y() + half - 3, cx + 3, y() + half - 3, cx, y() + 2);
  fl_polygon(cx - 3, y() + half + 3, cx + 3, y() + half + 3, cx, y() + h() - 2);
  if (Fl::focus() == this) draw_focus(box(), x(), y(), w() - aw, h());
}

int SpinView::handle(int event) {
  switch (event) {
    case FL_PUSH:
      if (Fl::visible_focus()) take_focus();
      if (Fl::event_x() >= x() + w() - kArrows) {
        // The direction doubles as the step and is set first, so the redraw asked for by step
        // shows the arrow pressed in.
        pressed_ = Fl::event_y() < y() + h() / 2 ? 1 : -1;
        step(pressed_);
      }
      return 1;
    case FL_RELEASE:
      pressed_ = 0;
      redraw();
      return 1;
    case FL_MOUSEWHEEL:
      step(Fl::event_dy() < 0 ? 1 : -1);
      return 1;
    case FL_FOCUS:
    case FL_UNFOCUS:
      redraw();
      return Fl::visible_focus() ? 1 : 0;
    case FL_KEYBOARD:
      if (Fl::event_key() == FL_Up) {
        step(1);
        return 1;
      }
      if (Fl::event_key() == FL_Down) {
        step(-1);
        return 1;
      }
      return 0;
    default:
      return Fl_Widget::handle(event);
  }
}

// ---------------------------------------------------------------- MleView

MleView::MleView(int x, int y, int w, int h) : Fl_Text_Editor(x, y, w, h), buf_(new Fl_Text_Buffer()) {
  buffer(buf_);
  wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
  buf_->add_modify_callback(modified, this);
  scrollbar_align(FL_ALIGN_RIGHT);
}

MleView::~MleView() {
  // The order matters: the callback goes while this object is whole, and the display lets go of
  // the buffer before it is deleted, since the base class destructor runs afterwards and would
  // still use it.
  buf_->remove_modify_callback(modified, this);
  buffer(nullptr);
  delete buf_;
}

void MleView::modified(int, int inserted, int deleted, int, const char *, void *data) {
  auto *self = static_cast<MleView *>(data);
  // FLTK also calls this for pure style changes, which insert and delete nothing; those and
  // changes made while settingUp_ is set are not reported.
  if (self->settingUp_ || (!inserted && !deleted)) return;
  if (self->changed) self->changed();
}

int MleView::handle(int event) {
  if (event == FL_PUSH && Fl::event_button() == FL_RIGHT_MOUSE) {
    if (context) context(Fl::event_x(), Fl::event_y());
    return 1;
  }
  if (event == FL_FOCUS && focusIn) focusIn();
  if (event == FL_UNFOCUS && focusOut) focusOut();
  // Alt with a key is the menu bar's (its mnemonics): not taken here, FLTK offers it to
  // the window's shortcuts next.
  if (event == FL_KEYBOARD && Fl::event_alt()) return 0;
  if (readOnly && (event == FL_KEYBOARD || event == FL_PASTE)) {
    // Navigation and copying only.
    int k = Fl::event_key();
    bool nav = k == FL_Up || k == FL_Down || k == FL_Left || k == FL_Right || k == FL_Home || k == FL_End ||
               k == FL_Page_Up || k == FL_Page_Down || (Fl::event_ctrl() && (k == 'c' || k == 'a'));
    // Refused keys are swallowed with 1 so that nothing else acts on them; Tab gets 0 so that it
    // can still move the focus.
    if (event == FL_PASTE || !nav) return k == FL_Tab ? 0 : 1;
  }
  if (limit > 0 && (event == FL_KEYBOARD || event == FL_PASTE)) {
    // Typed text counts from 0x20 up, which lets Backspace work in a full field.
    bool inserts = event == FL_PASTE ||
                   (Fl::event_length() > 0 && static_cast<unsigned char>(Fl::event_text()[0]) >= 0x20 &&
                    !Fl::event_ctrl() && !Fl::event_alt()) ||
                   (Fl::event_ctrl() && (Fl::event_key() == 'v'));
    if (inserts && event == FL_KEYBOARD && Fl::event_ctrl()) {
      // Ctrl+V asks for the clipboard; the limit is checked when FL_PASTE arrives.
    } else if (inserts) {
      int room = limit - buf_->length();
      int s, e;
      // Selected text will be replaced, so its length is room too: limit 10, length 8 and 3
      // selected leave 5, and a paste of 6 is refused.
      if (buf_->selection_position(&s, &e)) room += e - s;
      if (Fl::event_length() > room) return 1;  // refused whole, as a text limit does
    }
  }
  if (event == FL_KEYBOARD && Fl::event_key() == FL_Tab) return 0;  // tab moves the focus
  return Fl_Text_Editor::handle(event);
}

}  // namespace pmfltk
