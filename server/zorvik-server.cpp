// zorvik-server: serves quotes, pictures, sounds, category lists, news, tips and
// the trailer line to Zorvik clients, and takes their donations, new categories
// and comments. One request per connection, one thread per connection.
//
//   zorvik-server --content DIR [--bind 127.0.0.1] [--port 1123] [--max-clients N]
//                 [--max-upload BYTES] [--idle-timeout SECONDS]
//
// Content folder:
//   quotes/<category>        fortune files: entries separated by lines holding only "%"
//   pictures/<category>/     picture files (JPEG)
//   sounds/<category>/       sound files (WAV)
//   news.txt tips.txt trailer.txt
//   incoming/<kind>/<category>/<name>   donated files (written by the server)
//   comments/                           comments (written by the server)
//
// Everything a client names is checked before it touches the disk: donated names
// and new category names are single plain components, uploads are limited in size,
// a client that makes no progress for the idle time-out is dropped.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/zorvikblock.h"

namespace {

struct Options {
  std::string content;
  std::string bind = "127.0.0.1";
  int port = 1123;
  int maxclients = 16;
  long long maxupload = 50LL * 1024 * 1024;
  int idletimeout = 60;
};

Options opt;
std::atomic<int> active{0};
std::atomic<int> busyreplies{0};
std::atomic<unsigned> serial{0};
std::mutex catlock;  // serialises category creation (the count limit)
int stoppipe[2] = {-1, -1};

const int PACKETSIZE = 8192;
const int MAXNAME = 49;
const int MAXCATEGORIES = 1000;
const int MAXBUSYREPLIES = 64;
const long long MAXQUOTEFILE = 16LL * 1024 * 1024;

const char *kindname(int type) {
  switch (type) {
    case ZTYPE_QUOTE: return "quotes";
    case ZTYPE_PICTURE: return "pictures";
    case ZTYPE_SOUND: return "sounds";
  }
  return nullptr;
}

void logline(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void logline(const char *fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  fprintf(stderr, "zorvik-server: %s\n", buf);
}

std::mt19937 &rng() {
  thread_local std::mt19937 gen(std::random_device{}());
  return gen;
}

// A name the server will create: one plain path component of 1..49 characters.
bool safename(const std::string &n) {
  if (n.empty() || n.size() > (size_t)MAXNAME) return false;
  if (n[0] == '.') return false;
  if (n.find("..") != std::string::npos) return false;
  for (unsigned char c : n) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  }
  return true;
}

std::string path(const std::string &rel) { return opt.content + "/" + rel; }

// Category names of one kind, in name order: files for quotes, folders otherwise.
std::vector<std::string> categories(int type) {
  std::vector<std::string> out;
  const char *kind = kindname(type);
  if (!kind) return out;
  std::string dir = path(kind);
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (!safename(n)) continue;
    struct stat st;
    if (stat((dir + "/" + n).c_str(), &st) != 0) continue;
    if (type == ZTYPE_QUOTE ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode)) out.push_back(n);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// Regular files of a folder, in name order.
std::vector<std::string> filesof(const std::string &dir) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  while (struct dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n.empty() || n[0] == '.') continue;
    struct stat st;
    if (stat((dir + "/" + n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(n);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

bool readfile(const std::string &p, std::string *out, long long limit) {
  int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
    close(fd);
    return false;
  }
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    out->append(buf, (size_t)r);
    if ((long long)out->size() > limit) break;
  }
  close(fd);
  return (long long)out->size() <= limit;
}

// Fortune entries: text between lines that hold only "%"; blank entries dropped.
std::vector<std::string> quotesof(const std::string &text) {
  std::vector<std::string> out;
  std::string cur;
  size_t pos = 0;
  auto flush = [&] {
    while (!cur.empty() && (cur.back() == '\n' || cur.back() == '\r')) cur.pop_back();
    if (cur.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(cur);
    cur.clear();
  };
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "%") {
      flush();
    } else {
      cur += line;
      cur += '\n';
    }
    pos = end + 1;
  }
  flush();
  return out;
}

// ---- the connection

struct Conn {
  int fd;
  char peer[64];
};

bool readn(Conn &c, void *buf, size_t n) {
  char *p = (char *)buf;
  while (n > 0) {
    ssize_t r = recv(c.fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;  // closed, error, or idle time-out
    p += r;
    n -= (size_t)r;
  }
  return true;
}

bool sendn(Conn &c, const void *buf, size_t n) {
  const char *p = (const char *)buf;
  while (n > 0) {
    ssize_t r = send(c.fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= (size_t)r;
  }
  return true;
}

bool readblock(Conn &c, Zorvikblock *m) {
  unsigned char wire[ZBLOCKSIZE];
  if (!readn(c, wire, sizeof wire)) return false;
  zdecode(wire, m);
  return true;
}

bool sendblock(Conn &c, int status, int category = 0, int misc = 0, const char *text = "") {
  Zorvikblock m;
  memset(&m, 0, sizeof m);
  snprintf(m.id, sizeof m.id, "zorvik-server");
  m.version = ZVERSION;
  m.request = status;
  m.category = category;
  m.misc = misc;
  snprintf(m.datablock, sizeof m.datablock, "%.*s", MAXNAME, text);
  unsigned char wire[ZBLOCKSIZE];
  zencode(&m, wire);
  return sendn(c, wire, sizeof wire);
}

bool sendbulk(Conn &c, const std::string &data) {
  return sendblock(c, ST_OK, PACKETSIZE, (int)data.size()) && sendn(c, data.data(), data.size());
}

// Status, then (for pictures) the info block, then the file as a bulk transfer.
void sendfilereply(Conn &c, const std::string &file, bool infoblock) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT32_MAX) {
    if (fd >= 0) close(fd);
    sendblock(c, ST_NOTAVAILABLE);
    return;
  }
  if (!sendblock(c, ST_OK) || (infoblock && !sendblock(c, 0)) || !sendblock(c, ST_OK, PACKETSIZE, (int)st.st_size)) {
    close(fd);
    return;
  }
  std::vector<char> buf(256 * 1024);
  long long left = st.st_size;
  while (left > 0) {
    ssize_t r = read(fd, buf.data(), (size_t)std::min<long long>(left, (long long)buf.size()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;  // the file shrank: the client sees the connection end early
    if (!sendn(c, buf.data(), (size_t)r)) break;
    left -= r;
  }
  close(fd);
  logline("%s: sent %s (%lld bytes)", c.peer, file.c_str(), (long long)st.st_size - left);
}

// A new temporary file in dir for an upload; -1 with errno set on failure.
int opentemp(const std::string &dir, std::string *tmp) {
  char tmpname[64];
  snprintf(tmpname, sizeof tmpname, "/.upload-%d-%u", (int)getpid(), serial++);
  *tmp = dir + tmpname;
  return open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// Reads the client's bulk upload into the temporary file fd, then gives it the name
// dest (never replacing a file). false when the client sent no data, too much, or
// stopped part way; the temporary file is gone afterwards in every case.
bool receiveupload(Conn &c, int fd, const std::string &tmp, const std::string &dest) {
  Zorvikblock h;
  bool ok = readblock(c, &h);
  if (ok && h.request != ST_OK) {
    logline("%s: upload not sent (status %d)", c.peer, (int)h.request);
    ok = false;
  }
  if (ok && (h.misc <= 0 || h.misc > opt.maxupload)) {
    logline("%s: upload of %d bytes refused", c.peer, (int)h.misc);
    ok = false;
  }
  std::vector<char> buf(65536);
  long long left = ok ? h.misc : 0;
  while (left > 0 && ok) {
    size_t n = (size_t)std::min<long long>(left, (long long)buf.size());
    ssize_t r = recv(c.fd, buf.data(), n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ok = false;
      break;
    }
    ok = write(fd, buf.data(), (size_t)r) == r;
    left -= r;
  }
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  // link() never replaces an existing file: a name taken meanwhile keeps its file.
  if (ok && link(tmp.c_str(), dest.c_str()) != 0) {
    logline("%s: cannot store %s: %s", c.peer, dest.c_str(), strerror(errno));
    ok = false;
  }
  unlink(tmp.c_str());
  if (!ok) logline("%s: upload to %s dropped", c.peer, dest.c_str());
  return ok;
}

bool makedir(const std::string &p) { return mkdir(p.c_str(), 0755) == 0 || errno == EEXIST; }

// ---- requests

void doquote(Conn &c, int cat) {
  auto cats = categories(ZTYPE_QUOTE);
  std::string text;
  if (cat < 1 || cat > (int)cats.size() || !readfile(path("quotes/" + cats[cat - 1]), &text, MAXQUOTEFILE)) {
    sendblock(c, ST_NOTAVAILABLE);
    return;
  }
  auto q = quotesof(text);
  if (q.empty()) {
    sendblock(c, ST_EMPTY);
    return;
  }
  std::string pick = q[std::uniform_int_distribution<size_t>(0, q.size() - 1)(rng())];
  if (sendblock(c, ST_OK)) sendbulk(c, pick);
}

void dofile(Conn &c, int type, int cat) {
  auto cats = categories(type);
  if (cat < 1 || cat > (int)cats.size()) {
    sendblock(c, ST_NOTAVAILABLE);
    return;
  }
  std::string dir = path(std::string(kindname(type)) + "/" + cats[cat - 1]);
  auto files = filesof(dir);
  if (files.empty()) {
    sendblock(c, type == ZTYPE_PICTURE ? ST_EMPTYPICTURE : ST_EMPTYSOUND);
    return;
  }
  std::string pick = files[std::uniform_int_distribution<size_t>(0, files.size() - 1)(rng())];
  sendfilereply(c, dir + "/" + pick, type == ZTYPE_PICTURE);
}

void dotext(Conn &c, const char *name) {
  std::string text;
  if (!readfile(path(name), &text, MAXQUOTEFILE)) {
    sendblock(c, ST_NOTAVAILABLE);
    return;
  }
  if (sendblock(c, ST_OK)) sendbulk(c, text);
}

void dotrailer(Conn &c) {
  std::string text;
  if (!readfile(path("trailer.txt"), &text, 65536)) {
    sendblock(c, ST_NOTAVAILABLE);
    return;
  }
  size_t nl = text.find_first_of("\r\n");
  if (nl != std::string::npos) text.resize(nl);
  sendblock(c, ST_OK, 0, 0, text.c_str());
}

void docatlist(Conn &c, int type) {
  if (!kindname(type)) {
    sendblock(c, ST_NOTAVAILABLE);
    return;
  }
  auto cats = categories(type);
  std::string names;
  for (auto &n : cats) {
    names += n;
    names += '\0';
  }
  if (sendblock(c, ST_OK, (int)cats.size())) sendbulk(c, names);
}

void doaddcategory(Conn &c, int type, const std::string &name) {
  const char *kind = kindname(type);
  if (!kind || name.size() < 2 || !safename(name)) {
    logline("%s: category name refused", c.peer);
    sendblock(c, ST_UNABLE);
    return;
  }
  std::lock_guard<std::mutex> g(catlock);
  if (categories(type).size() >= (size_t)MAXCATEGORIES || !makedir(path(kind))) {
    sendblock(c, ST_UNABLE);
    return;
  }
  std::string p = path(std::string(kind) + "/" + name);
  bool made;
  if (type == ZTYPE_QUOTE) {
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    made = fd >= 0;
    if (fd >= 0) close(fd);
  } else {
    made = mkdir(p.c_str(), 0755) == 0;
  }
  if (!made) {
    sendblock(c, ST_UNABLE);
    return;
  }
  logline("%s: added %s category %s", c.peer, kind, name.c_str());
  sendblock(c, ST_OK);
}

bool exists(const std::string &p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

void dodonate(Conn &c, int cat, int type, const std::string &name) {
  const char *kind = kindname(type);
  auto cats = kind ? categories(type) : std::vector<std::string>();
  if (!kind || cat < 0 || cat >= (int)cats.size() || !safename(name)) {
    logline("%s: donation refused (type %d, category %d)", c.peer, type, cat);
    sendblock(c, ST_UNABLE);
    return;
  }
  std::string dir = path("incoming");
  std::string live = path(std::string(kind) + "/" + cats[cat] + "/" + name);
  if (!makedir(dir) || !makedir(dir += std::string("/") + kind) || !makedir(dir += "/" + cats[cat])) {
    int err = errno;
    sendblock(c, ST_FILEERROR, err);
    return;
  }
  std::string dest = dir + "/" + name;
  if (exists(dest) || (type != ZTYPE_QUOTE && exists(live))) {
    sendblock(c, ST_EXISTS, 0, 0, name.c_str());
    return;
  }
  std::string tmp;
  int fd = opentemp(dir, &tmp);
  if (fd < 0) {
    int err = errno;
    logline("%s: cannot create a file in %s: %s", c.peer, dir.c_str(), strerror(err));
    sendblock(c, ST_FILEERROR, err);
    return;
  }
  if (!sendblock(c, ST_OK)) {
    close(fd);
    unlink(tmp.c_str());
    return;
  }
  if (receiveupload(c, fd, tmp, dest)) logline("%s: stored donation %s", c.peer, dest.c_str());
}

void docomment(Conn &c) {
  std::string dir = path("comments");
  if (!makedir(dir)) {
    sendblock(c, ST_UNABLE);
    return;
  }
  std::string tmp;
  int fd = opentemp(dir, &tmp);
  if (fd < 0) {
    sendblock(c, ST_UNABLE);
    return;
  }
  if (!sendblock(c, ST_OK)) {
    close(fd);
    unlink(tmp.c_str());
    return;
  }
  char name[96];
  time_t now = time(nullptr);
  struct tm tmv;
  gmtime_r(&now, &tmv);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tmv);
  snprintf(name, sizeof name, "/%s-%d-%u.txt", stamp, (int)getpid(), serial++);
  if (receiveupload(c, fd, tmp, dir + name)) logline("%s: stored comment %s", c.peer, name + 1);
}

void settimeouts(int fd, int seconds) {
  struct timeval tv = {seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void serve(Conn c) {
  settimeouts(c.fd, opt.idletimeout);
  Zorvikblock m;
  if (!readblock(c, &m)) {
    logline("%s: no request", c.peer);
  } else {
    std::string text = m.datablock;
    switch (m.request) {
      case REQ_QUOTE: doquote(c, m.category); break;
      case REQ_PICTURE: dofile(c, ZTYPE_PICTURE, m.category); break;
      case REQ_SOUND: dofile(c, ZTYPE_SOUND, m.category); break;
      case REQ_ADDCATEGORY: doaddcategory(c, m.category, text); break;
      case REQ_DONATE: dodonate(c, m.category, m.misc, text); break;
      case REQ_NEWS: dotext(c, "news.txt"); break;
      case REQ_TIPS: dotext(c, "tips.txt"); break;
      case REQ_COMMENT: docomment(c); break;
      case REQ_PING: sendblock(c, ST_OK); break;
      case REQ_CATLIST: docatlist(c, m.category); break;
      case REQ_TRAILER: dotrailer(c); break;
      default:
        logline("%s: unknown request %d", c.peer, (int)m.request);
        sendblock(c, ST_UNABLE);
        break;
    }
  }
  close(c.fd);
  active--;
}

void servebusy(Conn c) {
  settimeouts(c.fd, std::min(opt.idletimeout, 5));
  Zorvikblock m;
  if (readblock(c, &m)) sendblock(c, ST_BUSY);
  logline("%s: busy", c.peer);
  close(c.fd);
  busyreplies--;
}

void onsignal(int) {
  if (write(stoppipe[1], "x", 1) < 0) {
    // nothing more can be done in a signal handler
  }
}

const char usagetext[] =
    "usage: zorvik-server --content DIR [--bind ADDR] [--port N] [--max-clients N]\n"
    "                     [--max-upload BYTES] [--idle-timeout SECONDS]\n";

// A wrong command line: the reason and the usage on standard error, end code 2.
[[noreturn]] void usage(const char *msg) {
  if (msg) fprintf(stderr, "zorvik-server: %s\n", msg);
  fputs(usagetext, stderr);
  exit(2);
}

void help() {
  fputs(usagetext, stdout);
  fputs("Serves quotes, pictures, sounds, news, tips and the trailer line from the content\n"
        "folder DIR to Zorvik clients, and stores their donations and comments there.\n"
        "\n"
        "  --content DIR           the content folder (required)\n"
        "  --bind ADDR             IPv4 address to listen on (default 127.0.0.1)\n"
        "  --port N                TCP port (default 1123; 0: any free one)\n"
        "  --max-clients N         connections served at once (default 16)\n"
        "  --max-upload BYTES      largest donated file (default 52428800)\n"
        "  --idle-timeout SECONDS  drop a client that moves no byte for this long (default 60)\n"
        "  --help                  show this text and end\n"
        "  --version               show the version and end\n"
        "\n"
        "The port in use is printed on standard output; the log goes to standard error.\n"
        "See zorvik-server(1).\n",
        stdout);
}

long long number(const char *s, long long lo, long long hi, const char *what) {
  char *end = nullptr;
  errno = 0;
  long long v = strtoll(s, &end, 10);
  if (errno || !end || *end || end == s || v < lo || v > hi) {
    char msg[120];
    snprintf(msg, sizeof msg, "bad value for %s: %s", what, s);
    usage(msg);
  }
  return v;
}

}  // namespace

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      help();
      return 0;
    }
    if (a == "--version") {
      printf("zorvik-server %s\n", ZORVIK_VERSION);
      return 0;
    }
    if (i + 1 >= argc) usage(("missing value for " + a).c_str());
    const char *v = argv[++i];
    if (a == "--content") opt.content = v;
    else if (a == "--bind") opt.bind = v;
    else if (a == "--port") opt.port = (int)number(v, 0, 65535, "--port");
    else if (a == "--max-clients") opt.maxclients = (int)number(v, 1, 10000, "--max-clients");
    else if (a == "--max-upload") opt.maxupload = number(v, 1, INT32_MAX, "--max-upload");
    else if (a == "--idle-timeout") opt.idletimeout = (int)number(v, 1, 86400, "--idle-timeout");
    else usage(("unknown option " + a).c_str());
  }
  if (opt.content.empty()) usage("--content is required");
  char *real = realpath(opt.content.c_str(), nullptr);
  struct stat st;
  if (!real || stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "zorvik-server: content folder %s not found\n", opt.content.c_str());
    free(real);
    return 1;
  }
  opt.content = real;
  free(real);

  signal(SIGPIPE, SIG_IGN);
  if (pipe2(stoppipe, O_CLOEXEC) != 0) return 1;
  signal(SIGTERM, onsignal);
  signal(SIGINT, onsignal);

  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)opt.port);
  if (inet_pton(AF_INET, opt.bind.c_str(), &a.sin_addr) != 1) usage("--bind needs an IPv4 address");
  if (bind(ls, (struct sockaddr *)&a, sizeof a) != 0 || listen(ls, 64) != 0) {
    fprintf(stderr, "zorvik-server: cannot listen on %s:%d: %s\n", opt.bind.c_str(), opt.port, strerror(errno));
    return 1;
  }
  socklen_t len = sizeof a;
  getsockname(ls, (struct sockaddr *)&a, &len);
  printf("zorvik-server: listening on %s:%d\n", opt.bind.c_str(), ntohs(a.sin_port));
  fflush(stdout);

  for (;;) {
    struct pollfd p[2] = {{ls, POLLIN, 0}, {stoppipe[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents) break;
    struct sockaddr_in peer;
    socklen_t plen = sizeof peer;
    int fd = accept4(ls, (struct sockaddr *)&peer, &plen, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE) usleep(100000);  // let connections end
      continue;
    }
    Conn c;
    c.fd = fd;
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    snprintf(c.peer, sizeof c.peer, "%s:%d", ip, ntohs(peer.sin_port));
    bool spawned = false;
    if (active < opt.maxclients) {
      active++;
      try {
        std::thread(serve, c).detach();
        spawned = true;
      } catch (...) {
        active--;
      }
    } else if (busyreplies < MAXBUSYREPLIES) {
      busyreplies++;
      try {
        std::thread(servebusy, c).detach();
        spawned = true;
      } catch (...) {
        busyreplies--;
      }
    }
    if (!spawned) close(fd);
  }
  logline("stopping");
  close(ls);
  return 0;
}
