// Plain X11: each monitor's picture, fitted into its rectangle, becomes part of the
// root window's background pixmap. _XROOTPMAP_ID and ESETROOT_PMAP_ID name it, so
// compositors and terminals with pseudo-transparency see it, and the pixmap of the
// previous setting (ours or another setter's) is released.
#include "platform/wps/x11root.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/wps/bmpread.h"
#include "platform/wps/jpegdecode.h"

namespace {

int ignoreXError(Display *, XErrorEvent *) { return 0; }

// A run that ends soon after it sets the root (a trigger) need not wait while the server
// paints the root and frees the previous picture (some milliseconds): with waitLater the
// setting's last requests are sent and the wait for them, and the connection's close,
// come at WpsX11WaitRoot, the next call here, or the process's end, while the run does
// its bookkeeping. Such a run also sets the root on the connection that asked for the
// monitors instead of opening another.
std::mutex connectionsLock;
bool waitLater = false;
Display *pending = nullptr;  // the last setting's connection, its requests sent
Display *spare = nullptr;    // the monitors' connection, kept for the setting
std::string spareName;       // of its display

// Waits for the last setting and closes the connections kept; connectionsLock held.
void finishConnections() {
  if (pending != nullptr) {
    // The previous setter's pixmap may have gone: errors here change nothing.
    int (*old)(Display *, XErrorEvent *) = XSetErrorHandler(ignoreXError);
    XSync(pending, False);
    XSetErrorHandler(old);
    XCloseDisplay(pending);
    pending = nullptr;
  }
  if (spare != nullptr) {
    XCloseDisplay(spare);
    spare = nullptr;
  }
}

// Waits for the last setting (a monitors' connection kept since stays); connectionsLock
// held.
void waitPending() {
  if (pending == nullptr) return;
  Display *keep = spare;
  spare = nullptr;
  finishConnections();
  spare = keep;
}

struct FinishAtExit {
  ~FinishAtExit() {
    std::lock_guard<std::mutex> g(connectionsLock);
    finishConnections();
  }
} finishAtExit;

std::string displayName() {
  const char *d = getenv("DISPLAY");
  return d ? d : "";
}

// A connection to $DISPLAY for a setting: the monitors' one when it was kept for it;
// connectionsLock held, the last setting waited for. A spare of another display is closed.
Display *openForSetting() {
  Display *dpy = nullptr;
  if (spare != nullptr && spareName == displayName()) std::swap(dpy, spare);
  if (spare != nullptr) {
    XCloseDisplay(spare);
    spare = nullptr;
  }
  return dpy != nullptr ? dpy : XOpenDisplay(nullptr);
}

// Where a colour channel of 8 bits goes in a pixel of the visual.
struct ChannelPlace {
  int shift = 0;     // of the channel's lowest bit
  int bits = 0;      // in the mask
  unsigned long mask = 0;
  explicit ChannelPlace(unsigned long m) : mask(m) {
    while (m != 0 && (m & 1) == 0) {
      m >>= 1;
      shift++;
    }
    for (; m != 0; m >>= 1) bits += static_cast<int>(m & 1);
  }
  unsigned long put(uint8_t v) const {
    unsigned long scaled = bits >= 8 ? static_cast<unsigned long>(v) << (bits - 8) : v >> (8 - bits);
    return (scaled << shift) & mask;
  }
};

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

std::vector<WpsMonitor> monitorsOf(Display *dpy, int scr) {
  std::vector<WpsMonitor> out;
  Window root = RootWindow(dpy, scr);
  int evBase, errBase, major = 0, minor = 0;
  if (XRRQueryExtension(dpy, &evBase, &errBase) && XRRQueryVersion(dpy, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int n = 0;
    XRRMonitorInfo *m = XRRGetMonitors(dpy, root, True, &n);
    for (int i = 0; m != nullptr && i < n; i++) {
      if (m[i].width <= 0 || m[i].height <= 0) continue;
      WpsMonitor mon;
      char *name = m[i].name != None ? XGetAtomName(dpy, m[i].name) : nullptr;
      mon.name = name ? name : "monitor" + std::to_string(i);
      if (name) XFree(name);
      mon.r = {m[i].x, m[i].y, m[i].width, m[i].height};
      out.push_back(mon);
    }
    if (m) XRRFreeMonitors(m);
  }
  // A server with Xinerama heads may still report one RandR monitor for the whole screen.
  if (out.size() <= 1 && XineramaIsActive(dpy)) {
    out.clear();
    int n = 0;
    XineramaScreenInfo *h = XineramaQueryScreens(dpy, &n);
    for (int i = 0; h != nullptr && i < n; i++) {
      if (h[i].width <= 0 || h[i].height <= 0) continue;
      WpsMonitor mon;
      mon.name = "head" + std::to_string(h[i].screen_number);
      mon.r = {h[i].x_org, h[i].y_org, h[i].width, h[i].height};
      out.push_back(mon);
    }
    if (h) XFree(h);
  }
  // One monitor only: it is the screen (a server may report one smaller than the screen).
  if (out.size() <= 1) {
    WpsMonitor whole;
    whole.name = out.empty() ? "screen" : out[0].name;
    whole.r = {0, 0, DisplayWidth(dpy, scr), DisplayHeight(dpy, scr)};
    out.assign(1, whole);
  }
  return out;
}

// The band's pixels into img's rows band.top .. band.top + band.height, packed as the
// visual wants them.
void fillImage(XImage *img, Visual *visual, const WpsCanvas &c) {
  ChannelPlace r(visual->red_mask), g(visual->green_mask), b(visual->blue_mask);
  const uint8_t *p = c.rgb.data();
  bool direct32 = img->bits_per_pixel == 32 && r.bits == 8 && g.bits == 8 && b.bits == 8;
  bool swap = (img->byte_order == MSBFirst) != (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
  for (int y = c.top; y < c.top + c.height; y++) {
    if (direct32) {
      // The common case: each channel a whole byte of a 32-bit pixel, written as it is.
      auto *row = reinterpret_cast<uint32_t *>(img->data + static_cast<size_t>(y) * img->bytes_per_line);
      for (int x = 0; x < c.width; x++, p += 3) {
        uint32_t v = static_cast<uint32_t>(p[0]) << r.shift | static_cast<uint32_t>(p[1]) << g.shift |
                     static_cast<uint32_t>(p[2]) << b.shift;
        row[x] = swap ? __builtin_bswap32(v) : v;
      }
    } else {
      for (int x = 0; x < c.width; x++, p += 3) XPutPixel(img, x, y, r.put(p[0]) | g.put(p[1]) | b.put(p[2]));
    }
  }
}

bool requestFailed = false;
int noteRequestError(Display *, XErrorEvent *) {
  requestFailed = true;
  return 0;
}

// Sends the requests that `send` makes and waits for them; false when the server
// refused one.
template <class Send>
bool checked(Display *dpy, Send send) {
  XSync(dpy, False);
  requestFailed = false;
  int (*old)(Display *, XErrorEvent *) = XSetErrorHandler(noteRequestError);
  send();
  XSync(dpy, False);
  XSetErrorHandler(old);
  return !requestFailed;
}

// True when the server can make a pixmap of a shared segment in the image's format.
bool sharedPixmaps(Display *dpy) {
  int major = 0, minor = 0;
  Bool pixmaps = False;
  return XShmQueryVersion(dpy, &major, &minor, &pixmaps) && pixmaps && XShmPixmapFormat(dpy) == ZPixmap;
}

// A width x height pixmap of the given picture: plan chooses how the image will be
// drawn (true: on this thread alone), fill puts the pixels into it (false from it: no
// pixmap). Where the server is on this machine the image is shared
// memory, and where it can, the server keeps that memory as the pixmap itself, so that
// megabytes of pixels are neither sent through the socket nor copied into a pixmap of
// the server's own (the segment goes when the pixmap does); else the image is put into a
// new pixmap. None when it could not be made. *mapping takes the client's mapping of a
// segment that the pixmap was made of, for the caller to detach (shmdt) while the server
// works on the requests that follow (unmapping the pages takes a millisecond); nullptr
// when there is none.
Pixmap makePixmap(Display *dpy, Window root, Visual *visual, int depth, int width, int height,
                  const std::function<bool(const XImage *)> &plan, const std::function<bool(XImage *)> &fill,
                  void **mapping) {
  *mapping = nullptr;
  GC gc = nullptr;
  bool done = false;
  Pixmap pm = None;
  auto newPixmap = [&] {
    pm = XCreatePixmap(dpy, root, static_cast<unsigned>(width), static_cast<unsigned>(height),
                       static_cast<unsigned>(depth));
    gc = XCreateGC(dpy, pm, 0, nullptr);
  };
  if (XShmQueryExtension(dpy)) {
    bool shared = sharedPixmaps(dpy);
    XShmSegmentInfo shm{};
    XImage *img = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (img != nullptr) {
      size_t bytes = static_cast<size_t>(img->bytes_per_line) * height;
      shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
      void *at = shm.shmid >= 0 ? shmat(shm.shmid, nullptr, 0) : reinterpret_cast<void *>(-1);
      if (at != reinterpret_cast<void *>(-1)) {
        shm.shmaddr = img->data = static_cast<char *>(at);
        // The segment's pages are made in one call rather than one fault each as they
        // are filled (a kernel without this leaves them to the faults). While a drawing
        // that keeps to one thread (decoding) runs, on a thread of their own: making a
        // page costs about as much as decoding its pixels, and the drawing starts at the
        // top, where the pages come first. A drawing on several threads (composing) has
        // the processors already: they are made before it.
        std::thread pages;
        struct JoinPages {  // also when the drawing throws
          std::thread &t;
          ~JoinPages() {
            if (t.joinable()) t.join();
          }
        } joinPages{pages};
#ifdef MADV_POPULATE_WRITE
        if (plan(img))
          pages = std::thread([at, bytes] { madvise(at, bytes, MADV_POPULATE_WRITE); });
        else
          madvise(at, bytes, MADV_POPULATE_WRITE);
#else
        plan(img);
#endif
        // A pixmap of the segment may be drawn into by other clients: the server maps
        // it writable then.
        shm.readOnly = shared ? False : True;
        if (checked(dpy, [&] { XShmAttach(dpy, &shm); })) {
          if (fill(img)) {
            if (shared && !checked(dpy, [&] {
                  pm = XShmCreatePixmap(dpy, root, img->data, &shm, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), static_cast<unsigned>(depth));
                }))
              pm = None;
            if (pm == None) {
              newPixmap();
              XShmPutImage(dpy, pm, gc, img, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                           False);
              XSync(dpy, False);  // the server has read the pixels before they go
            }
          }
          // The server keeps its mapping for a pixmap of the segment (the detach
          // reaches it with the caller's next requests).
          XShmDetach(dpy, &shm);
          done = true;
        }
        if (pages.joinable()) pages.join();  // before the pages go
        if (done && pm != None)
          *mapping = at;
        else
          shmdt(at);
      }
      if (shm.shmid >= 0) shmctl(shm.shmid, IPC_RMID, nullptr);
      img->data = nullptr;
      XDestroyImage(img);
    }
  }
  if (!done) {
    XImage *img = XCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (img != nullptr) {
      // Black where nothing is drawn, as a new shared segment is.
      img->data = static_cast<char *>(calloc(static_cast<size_t>(img->bytes_per_line), static_cast<size_t>(height)));
      if (img->data != nullptr) plan(img);
      if (img->data != nullptr && fill(img)) {
        newPixmap();
        XPutImage(dpy, pm, gc, img, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
      }
      XDestroyImage(img);
    }
  }
  if (gc != nullptr) XFreeGC(dpy, gc);
  return pm;
}

// The order of a pixel's bytes in img when it is one the decoder writes (32 bits, each
// colour a whole byte); false otherwise.
bool pixelOrder(const XImage *img, const Visual *visual, WpsPixelOrder *order) {
  if (img->bits_per_pixel != 32) return false;
  bool lsb = img->byte_order == LSBFirst;
  if (visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF) {
    *order = lsb ? WPS_BGRX : WPS_XRGB;
    return true;
  }
  if (visual->red_mask == 0xFF && visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF0000 && lsb) {
    *order = WPS_RGBX;
    return true;
  }
  return false;
}

// A JPEG that the decoder's scaling makes exactly the size of rectangle r (unturned, and
// scaled rather than drawn as it is): it can be decoded straight into the screen's
// image. *jpeg is then open at that scale.
bool decodesToRect(const std::string &path, WpsFit fit, const WpsRect &r, int sw, int sh, WpsJpeg *jpeg) {
  if (fit == WPS_FIT_CENTER || fit == WPS_FIT_TILE) return false;
  if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0 || r.x + r.w > sw || r.y + r.h > sh) return false;
  if (!jpeg->open(path) || jpeg->orientation() != 1) return false;
  jpeg->scaleToCover(WpsFitScale(fit, jpeg->width(), jpeg->height(), r));
  return jpeg->outWidth() == static_cast<uint32_t>(r.w) && jpeg->outHeight() == static_cast<uint32_t>(r.h);
}

// The monitors' pictures for the root's image: those that a JPEG's scaling fits exactly
// are decoded straight into their rectangles; the others are composed a band at a time
// on up to four threads (the screen's RGB pixels never all held at once).
class RootPictures {
 public:
  RootPictures(Visual *visual, const std::vector<WpsMonitor> &monitors, const std::vector<std::string> &paths,
               WpsFit fit, int sw, int sh)
      : visual_(visual), monitors_(monitors), paths_(paths), fit_(fit), sw_(sw), sh_(sh) {}

  // Chooses, for the image's pixel format, which pictures are decoded straight into it.
  // True when all are: the drawing keeps to one thread.
  bool plan(const XImage *img) {
    composed_ = paths_;
    direct_.clear();
    direct_.resize(monitors_.size());
    anyComposed_ = false;
    for (size_t i = 0; i < monitors_.size() && i < paths_.size(); i++) {
      if (paths_[i].empty()) continue;
      auto jpeg = std::make_unique<WpsJpeg>();
      if (pixelOrder(img, visual_, &order_) && decodesToRect(paths_[i], fit_, monitors_[i].r, sw_, sh_, jpeg.get())) {
        direct_[i] = std::move(jpeg);
        composed_[i].clear();
      } else {
        anyComposed_ = true;
      }
    }
    return !anyComposed_;
  }

  bool draw(XImage *img) {
    // Composing writes whole bands (black between pictures): it goes first.
    if (anyComposed_ &&
        !WpsComposePicturesInBands(monitors_, composed_, fit_, sw_, sh_, 64, [&](const WpsCanvas &band) {
          fillImage(img, visual_, band);
          return true;
        }))
      return false;
    for (size_t i = 0; i < direct_.size(); i++) {
      if (!direct_[i]) continue;
      const WpsRect &r = monitors_[i].r;
      uint8_t *first = reinterpret_cast<uint8_t *>(img->data) + static_cast<size_t>(r.y) * img->bytes_per_line +
                       static_cast<size_t>(r.x) * 4;
      if (!direct_[i]->decodeInto(first, static_cast<size_t>(img->bytes_per_line), order_)) return false;
    }
    return true;
  }

 private:
  Visual *visual_;
  const std::vector<WpsMonitor> &monitors_;
  const std::vector<std::string> &paths_;
  WpsFit fit_;
  int sw_, sh_;
  std::vector<std::string> composed_;
  std::vector<std::unique_ptr<WpsJpeg>> direct_;
  WpsPixelOrder order_ = WPS_BGRX;
  bool anyComposed_ = false;
};

}  // namespace

void WpsX11WaitLater(bool later) {
  std::lock_guard<std::mutex> g(connectionsLock);
  waitLater = later;
  if (!later) finishConnections();
}

void WpsX11WaitRoot() {
  std::lock_guard<std::mutex> g(connectionsLock);
  waitPending();
}

int WpsX11RootDepth() {
  std::lock_guard<std::mutex> g(connectionsLock);
  waitPending();
  if (spare != nullptr && spareName == displayName()) return DefaultDepth(spare, DefaultScreen(spare));
  Display *dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return 0;
  int depth = DefaultDepth(dpy, DefaultScreen(dpy));
  XCloseDisplay(dpy);
  return depth;
}

std::vector<WpsMonitor> WpsX11Monitors() {
  std::lock_guard<std::mutex> g(connectionsLock);
  finishConnections();
  Display *dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return {};
  std::vector<WpsMonitor> out = monitorsOf(dpy, DefaultScreen(dpy));
  if (waitLater) {
    spare = dpy;
    spareName = displayName();
  } else {
    XCloseDisplay(dpy);
  }
  return out;
}

bool WpsX11SetRootPictures(const std::vector<WpsMonitor> &monitors, const std::vector<std::string> &paths,
                           WpsFit fit) {
  std::lock_guard<std::mutex> g(connectionsLock);
  waitPending();
  Display *dpy = openForSetting();
  if (dpy == nullptr) return false;
  int scr = DefaultScreen(dpy);
  Window root = RootWindow(dpy, scr);
  Visual *visual = DefaultVisual(dpy, scr);
  int depth = DefaultDepth(dpy, scr);
  int sw = DisplayWidth(dpy, scr), sh = DisplayHeight(dpy, scr);
  XVisualInfo vtemplate;
  vtemplate.visualid = XVisualIDFromVisual(visual);
  int nvis = 0;
  XVisualInfo *vinfo = XGetVisualInfo(dpy, VisualIDMask, &vtemplate, &nvis);
  bool trueColor = vinfo != nullptr && nvis > 0 && vinfo->c_class == TrueColor;
  if (vinfo != nullptr) XFree(vinfo);
  if (!trueColor || sw <= 0 || sh <= 0) {
    XCloseDisplay(dpy);
    return false;
  }

  std::vector<WpsMonitor> whole;
  if (monitors.empty()) whole.push_back({"screen", {0, 0, sw, sh}});
  // A pixmap of another client that has gone away makes requests fail; those
  // errors must not end the process.
  int (*oldHandler)(Display *, XErrorEvent *) = XSetErrorHandler(ignoreXError);
  RootPictures pictures(visual, monitors.empty() ? whole : monitors, paths, fit, sw, sh);
  void *mapping = nullptr;
  Pixmap pm = makePixmap(
      dpy, root, visual, depth, sw, sh, [&](const XImage *img) { return pictures.plan(img); },
      [&](XImage *img) { return pictures.draw(img); }, &mapping);
  if (pm == None) {
    XSetErrorHandler(oldHandler);
    XCloseDisplay(dpy);
    return false;
  }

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
  XFlush(dpy);
  if (mapping != nullptr) shmdt(mapping);  // while the server paints
  if (waitLater) {
    // Nothing reads this connection before the wait, which ignores its errors again.
    XSetErrorHandler(oldHandler);
    pending = dpy;
    return true;
  }
  XSync(dpy, False);
  XSetErrorHandler(oldHandler);
  XCloseDisplay(dpy);
  return true;
}

bool WpsX11SetRootPicture(const std::string &hostPath, WpsFit fit) {
  // The whole screen as one rectangle (its size is learned on the connection that sets
  // it): the picture spans every monitor.
  return WpsX11SetRootPictures({}, {hostPath}, fit);
}
