// FLTK widgets that show pm controls. They hold no program state of their own:
// each asks its hooks for what to show and reports the user's actions through
// hooks that only update pm state and post messages (never run program code that
// could yield or destroy the widget while it is still on the stack).
#pragma once
#include <FL/Fl_Group.H>
#include <FL/Fl_Scrollbar.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Editor.H>
#include <FL/Fl_Widget.H>

#include <functional>
#include <string>
#include <vector>

namespace pmfltk {

// A list box: plain text lines or lines drawn by the owner.
class ListView : public Fl_Group {
 public:
  struct Hooks {
    std::function<int()> count;
    std::function<std::string(int)> text;
    std::function<bool(int)> selected;
    std::function<int()> top;                  // index of the first visible line
    std::function<void(int)> setTop;
    std::function<int()> itemHeight;           // 0: the font's line height
    // Owner drawing of one line into the given window rectangle; null draws plain text.
    // True when the line's text was drawn cut short.
    std::function<bool(int index, int x, int y, int w, int h, bool selected)> drawItem;
    // The user clicked or moved to line i (toggle: Ctrl-click in a multiple-selection list).
    std::function<void(int index, bool toggle)> choose;
    std::function<void(int index)> enter;      // double click or Enter
    std::function<void(int x, int y)> context; // right click, window coordinates
    std::function<void()> copy;                // Ctrl+C
  };
  ListView(int x, int y, int w, int h);
  Hooks hooks;
  bool multiple = false;
  Fl_Font font = FL_HELVETICA;
  Fl_Fontsize fontSize = 12;
  int handle(int event) override;
  void draw() override;
  void resize(int x, int y, int w, int h) override;
  // Scrolls so that line i is in view.
  void showLine(int i);
  int lineHeight() const;
  int visibleLines() const;
  // The first line shown: the top index, clamped so that the last page is full.
  int shownTop() const;

 private:
  static void scrolled(Fl_Widget *, void *data);
  void syncScrollbar();
  int lineAt(int yInWindow) const;
  // The list's tooltip for the line under the pointer: the line's whole text when it was
  // drawn cut short, else none.
  void tipFor(int yInWindow);
  Fl_Scrollbar bar_;
  int cursor_ = -1;
  std::vector<char> cut_;  // by line: drawn cut short the last time it was drawn
};

// A numeric spin button whose value changes only through its arrows (and the
// arrow keys): the value is shown centred and read-only.
class SpinView : public Fl_Widget {
 public:
  struct Hooks {
    std::function<long()> value;
    std::function<void(long)> change;  // a new value within the limits
    std::function<long()> lower;
    std::function<long()> upper;
  };
  SpinView(int x, int y, int w, int h);
  Hooks hooks;
  Fl_Font font = FL_HELVETICA;
  Fl_Fontsize fontSize = 12;
  int handle(int event) override;
  void draw() override;

 private:
  void step(int delta);
  int pressed_ = 0;  // 1 up, -1 down while the mouse holds an arrow
};

// Multi-line entry field: word wrap, read-only or editable, a text limit, and the
// context-menu request to its pm window on a right click.
class MleView : public Fl_Text_Editor {
 public:
  MleView(int x, int y, int w, int h);
  ~MleView() override;
  std::function<void(int x, int y)> context;  // window coordinates of the click
  std::function<void()> changed;              // the user changed the text
  std::function<void()> focusIn;
  std::function<void()> focusOut;
  bool readOnly = false;
  int limit = 0;  // 0: none
  int handle(int event) override;
  Fl_Text_Buffer *text() { return buf_; }

 private:
  static void modified(int pos, int inserted, int deleted, int restyled, const char *deletedText, void *data);
  Fl_Text_Buffer *buf_;
  bool settingUp_ = false;
  friend class MleSilence;
};

}  // namespace pmfltk
