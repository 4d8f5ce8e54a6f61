// Plain X11: the picture, scaled to the screen, becomes the root window's
// background pixmap. _XROOTPMAP_ID and ESETROOT_PMAP_ID name it, so compositors
// and terminals with pseudo-transparency see it, and the pixmap of the previous
// setting (ours or another setter's) is released.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/wps/bmpread.h"
#include "platform/wps/x11root.h"

namespace {

int ignoreXError(Display *, XErrorEvent *) { return 0; }

int maskShift(unsigned long mask) {
  int s = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    s++;
  }
  return s;
}

int maskBits(unsigned long mask) {
  int n = 0;
  for (; mask != 0; mask >>= 1) n += static_cast<int>(mask & 1);
  return n;
}

unsigned long channel(uint8_t v, unsigned long mask) {
  int bits = maskBits(mask);
  unsigned long scaled = bits >= 8 ? static_cast<unsigned long>(v) << (bits - 8) : v >> (8 - bits);
  return (scaled << maskShift(mask)) & mask;
}

Pixmap readPixmapProperty(Display *dpy, Window root, const char *name) {
  Atom atom = XInternAtom(dpy, name, True);
  if (atom == None) return None;
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char *data = nullptr;
  Pixmap p = None;
  if (XGetWindowProperty(dpy, root, atom, 0, 1, False, AnyPropertyType, &type, &format, &items, &after, &data) ==
          Success &&
      data != nullptr) {
    if (type == XA_PIXMAP && format == 32 && items == 1) p = *reinterpret_cast<Pixmap *>(data);
    XFree(data);
  }
  return p;
}

}  // namespace

bool WpsX11SetRootPicture(const std::string &hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  WpsPicture pic;
  if (!WpsReadBmp(s.str(), &pic)) return false;

  Display *dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return false;
  int scr = DefaultScreen(dpy);
  Window root = RootWindow(dpy, scr);
  Visual *visual = DefaultVisual(dpy, scr);
  int depth = DefaultDepth(dpy, scr);
  unsigned sw = static_cast<unsigned>(DisplayWidth(dpy, scr));
  unsigned sh = static_cast<unsigned>(DisplayHeight(dpy, scr));
  XVisualInfo vtemplate;
  vtemplate.visualid = XVisualIDFromVisual(visual);
  int nvis = 0;
  XVisualInfo *vinfo = XGetVisualInfo(dpy, VisualIDMask, &vtemplate, &nvis);
  bool trueColor = vinfo != nullptr && nvis > 0 && vinfo->c_class == TrueColor;
  if (vinfo != nullptr) XFree(vinfo);
  if (!trueColor || sw == 0 || sh == 0) {
    XCloseDisplay(dpy);
    return false;
  }

  XImage *img = XCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr, sw, sh, 32, 0);
  if (img == nullptr) {
    XCloseDisplay(dpy);
    return false;
  }
  img->data = static_cast<char *>(malloc(static_cast<size_t>(img->bytes_per_line) * sh));
  if (img->data == nullptr) {
    XDestroyImage(img);
    XCloseDisplay(dpy);
    return false;
  }
  // Scaled to fill the screen, nearest pixel.
  for (unsigned y = 0; y < sh; y++) {
    size_t sy = static_cast<size_t>(y) * pic.height / sh;
    for (unsigned x = 0; x < sw; x++) {
      size_t sx = static_cast<size_t>(x) * pic.width / sw;
      const uint8_t *p = pic.rgb.data() + (sy * pic.width + sx) * 3;
      unsigned long pixel =
          channel(p[0], visual->red_mask) | channel(p[1], visual->green_mask) | channel(p[2], visual->blue_mask);
      XPutPixel(img, static_cast<int>(x), static_cast<int>(y), pixel);
    }
  }

  // A pixmap of another client that has gone away makes requests fail; those
  // errors must not end the process.
  int (*oldHandler)(Display *, XErrorEvent *) = XSetErrorHandler(ignoreXError);
  Pixmap pm = XCreatePixmap(dpy, root, sw, sh, static_cast<unsigned>(depth));
  GC gc = XCreateGC(dpy, pm, 0, nullptr);
  XPutImage(dpy, pm, gc, img, 0, 0, 0, 0, sw, sh);
  XFreeGC(dpy, gc);
  XDestroyImage(img);

  Pixmap oldRoot = readPixmapProperty(dpy, root, "_XROOTPMAP_ID");
  Pixmap oldEsetroot = readPixmapProperty(dpy, root, "ESETROOT_PMAP_ID");
  if (oldRoot != None && oldRoot == oldEsetroot) XKillClient(dpy, oldRoot);

  Atom rootAtom = XInternAtom(dpy, "_XROOTPMAP_ID", False);
  Atom esetAtom = XInternAtom(dpy, "ESETROOT_PMAP_ID", False);
  XChangeProperty(dpy, root, rootAtom, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&pm), 1);
  XChangeProperty(dpy, root, esetAtom, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&pm), 1);
  XSetWindowBackgroundPixmap(dpy, root, pm);
  XClearWindow(dpy, root);
  // The pixmap must outlive this connection.
  XSetCloseDownMode(dpy, RetainPermanent);
  XSync(dpy, False);
  XSetErrorHandler(oldHandler);
  XCloseDisplay(dpy);
  return true;
}
