#include "server/peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/server.h"

namespace {

// a.b.c.d, or the v6 text; an IPv4 address mapped into IPv6 becomes IPv4.
std::string ipof(const struct sockaddr_storage &a, int *port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto *v4 = reinterpret_cast<const struct sockaddr_in *>(&a);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    if (port) *port = ntohs(v4->sin_port);
    return text;
  }
  if (a.ss_family == AF_INET6) {
    const auto *v6 = reinterpret_cast<const struct sockaddr_in6 *>(&a);
    if (port) *port = ntohs(v6->sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
      return text;
    }
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return text;
  }
  return "";
}

std::string withport(const std::string &ip, int port) {
  bool v6 = ip.find(':') != std::string::npos;
  return (v6 ? "[" + ip + "]" : ip) + ":" + std::to_string(port);
}

bool number(const std::string &s, long lo, long hi, long *v) {
  if (s.empty() || s.size() > 5) return false;
  char *end = nullptr;
  long n = strtol(s.c_str(), &end, 10);
  if (*end != 0 || n < lo || n > hi) return false;
  *v = n;
  return true;
}

}  // namespace

std::string addresstext(const struct sockaddr_storage &a) { return ipof(a, nullptr); }

std::string peertext(const struct sockaddr_storage &a) {
  int port = 0;
  std::string ip = ipof(a, &port);
  return ip.empty() ? "?" : withport(ip, port);
}

bool parseaddress(const std::string &text, int port, struct sockaddr_storage *a, socklen_t *len) {
  std::string t = text;
  if (t.size() > 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
  memset(a, 0, sizeof *a);
  auto *v4 = reinterpret_cast<struct sockaddr_in *>(a);
  auto *v6 = reinterpret_cast<struct sockaddr_in6 *>(a);
  if (inet_pton(AF_INET, t.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    *len = sizeof *v4;
    return true;
  }
  if (inet_pton(AF_INET6, t.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    *len = sizeof *v6;
    return true;
  }
  return false;
}

std::string normaladdress(const std::string &text) {
  struct sockaddr_storage a;
  socklen_t len;
  return parseaddress(text, 0, &a, &len) ? addresstext(a) : "";
}

bool readproxyheader(Conn &c, std::string *client, std::string *why, bool *check) {
  long long deadline = nowms() + opt.requesttimeout * 1000LL;
  unsigned char h[16];
  *client = "";
  *check = false;
  if (readn(c, h, 6, deadline) != IO_OK) {
    *why = "no PROXY header in time";
    return false;
  }
  if (memcmp(h, "PROXY ", 6) == 0) {
    // v1: one line of at most 107 bytes, ending in CR LF.
    std::string line = "PROXY ";
    while (line.size() < 107 && (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0)) {
      char ch;
      if (readn(c, &ch, 1, deadline) != IO_OK) {
        *why = "PROXY header cut short";
        return false;
      }
      line += ch;
    }
    if (line.compare(line.size() - 2, 2, "\r\n") != 0) {
      *why = "PROXY header too long";
      return false;
    }
    std::vector<std::string> words;
    size_t at = 6, end = line.size() - 2;
    while (at < end) {
      size_t sp = line.find(' ', at);
      if (sp == std::string::npos || sp > end) sp = end;
      words.push_back(line.substr(at, sp - at));
      at = sp + 1;
    }
    if (!words.empty() && words[0] == "UNKNOWN") return true;
    long sport = 0, dport = 0;
    struct sockaddr_storage a;
    socklen_t len;
    if (words.size() != 5 || (words[0] != "TCP4" && words[0] != "TCP6") || !parseaddress(words[1], 0, &a, &len) ||
        (a.ss_family == AF_INET) != (words[0] == "TCP4") || !number(words[3], 0, 65535, &sport) ||
        !number(words[4], 0, 65535, &dport)) {
      *why = "PROXY header not understood";
      return false;
    }
    *client = withport(addresstext(a), static_cast<int>(sport));
    return true;
  }
  static const unsigned char sig2[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
  if (memcmp(h, sig2, 6) != 0 || readn(c, h + 6, 10, deadline) != IO_OK || memcmp(h, sig2, 12) != 0 ||
      (h[12] >> 4) != 2) {
    *why = "no PROXY header";
    return false;
  }
  int command = h[12] & 0x0F, family = h[13], length = h[14] << 8 | h[15];
  unsigned char body[512];
  if (length > static_cast<int>(sizeof body) || readn(c, body, static_cast<size_t>(length), deadline) != IO_OK) {
    *why = "PROXY header cut short or too long";
    return false;
  }
  if (command == 0) {  // LOCAL: the balancer's own connection (a health check)
    *check = true;
    return true;
  }
  if (command != 1) {
    *why = "PROXY header not understood";
    return false;
  }
  struct sockaddr_storage a;
  memset(&a, 0, sizeof a);
  if (family == 0x11 && length >= 12) {
    auto *v4 = reinterpret_cast<struct sockaddr_in *>(&a);
    v4->sin_family = AF_INET;
    memcpy(&v4->sin_addr, body, 4);
    memcpy(&v4->sin_port, body + 8, 2);
  } else if (family == 0x21 && length >= 36) {
    auto *v6 = reinterpret_cast<struct sockaddr_in6 *>(&a);
    v6->sin6_family = AF_INET6;
    memcpy(&v6->sin6_addr, body, 16);
    memcpy(&v6->sin6_port, body + 32, 2);
  } else {
    return true;  // no address of the internet kinds: the balancer's own stands
  }
  *client = peertext(a);
  return true;
}
