/*
 * Turns socket addresses into text and back, and reads the client's address out of a PROXY header.
 * Both directions meet in ipof, which gives one spelling per address, so a client named by a v1
 * line, a v2 block or the socket itself reads the same. The header parser keeps no state: it
 * starts again from the first byte on each call, so the caller must pass everything received so
 * far and call again after a 0.
 */
#include "server/peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "server/number.h"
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

}  // namespace

std::string addresstext(const struct sockaddr_storage &a) { return ipof(a, nullptr); }

std::string peertext(const struct sockaddr_storage &a) {
  int port = 0;
  std::string ip = ipof(a, &port);
  return ip.empty() ? "?" : withport(ip, port);
}

bool parseaddress(const std::string &text, int port, struct sockaddr_storage *a, socklen_t *len) {
  std::string t = text;
  // The size test leaves "[]" as it is, which then fails both parses.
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

int parseproxyheader(const unsigned char *in, size_t n, size_t *used, std::string *client, std::string *why,
                     bool *check) {
  *client = "";
  *check = false;
  // Six bytes are enough to tell v1, v2 and anything else apart.
  if (n < 6) return 0;
  if (memcmp(in, "PROXY ", 6) == 0) {
    // v1: one line of at most 107 bytes, ending in CR LF.
    const size_t maxline = 107;
    size_t end = 0;
    // Looks at no more than the first 107 bytes; end is the count up to and including the LF, so
    // client data after it is left alone.
    for (size_t i = 7; i < std::min(n, maxline) && !end; i++)
      if (in[i - 1] == '\r' && in[i] == '\n') end = i + 1;
    if (!end) {
      if (n < maxline) return 0;
      *why = "PROXY header too long";
      return -1;
    }
    *used = end;
    std::string line(reinterpret_cast<const char *>(in), end);
    std::vector<std::string> words;
    // Words start after "PROXY " and stop before the CR LF. Two blanks in a row give an empty
    // word, which upsets the count of five below.
    size_t at = 6, last = line.size() - 2;
    while (at < last) {
      size_t sp = line.find(' ', at);
      if (sp == std::string::npos || sp > last) sp = last;
      words.push_back(line.substr(at, sp - at));
      at = sp + 1;
    }
    if (!words.empty() && words[0] == "UNKNOWN") return 1;
    long long sport = 0, dport = 0;
    struct sockaddr_storage a;
    socklen_t len;
    // The order matters: parseaddress fills a before its family is compared with the word. Words 1
    // and 3 are the client's address and port.
    if (words.size() != 5 || (words[0] != "TCP4" && words[0] != "TCP6") || !parseaddress(words[1], 0, &a, &len) ||
        (a.ss_family == AF_INET) != (words[0] == "TCP4") || !parsenumber(words[3], 0, 65535, &sport) ||
        !parsenumber(words[4], 0, 65535, &dport)) {
      *why = "PROXY header not understood";
      return -1;
    }
    *client = withport(addresstext(a), static_cast<int>(sport));
    return 1;
  }
  static const unsigned char sig2[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
  // A mismatch is refused on six bytes already; the full signature is compared once the 16 fixed
  // bytes are in.
  if (memcmp(in, sig2, 6) != 0) {
    *why = "no PROXY header";
    return -1;
  }
  if (n < 16) return 0;
  if (memcmp(in, sig2, 12) != 0 || (in[12] >> 4) != 2) {
    *why = "no PROXY header";
    return -1;
  }
  int command = in[12] & 0x0F, family = in[13];
  // High byte first: 0x00 0x0C is 12, a header of 28 bytes in all.
  size_t length = static_cast<size_t>(in[14] << 8 | in[15]);
  // Tested before waiting for the body, so an oversized length is refused at once instead of
  // asking for more bytes.
  if (16 + length > MAXPROXYHEADER) {
    *why = "PROXY header cut short or too long";
    return -1;
  }
  if (n < 16 + length) return 0;
  *used = 16 + length;
  const unsigned char *body = in + 16;
  if (command == 0) {  // LOCAL: the balancer's own connection (a health check)
    *check = true;
    return 1;
  }
  if (command != 1) {
    *why = "PROXY header not understood";
    return -1;
  }
  struct sockaddr_storage a;
  memset(&a, 0, sizeof a);
  // The body holds source address, destination address, source port, destination port: for IPv4
  // the source port is at 4 + 4 = 8, for IPv6 at 16 + 16 = 32. Anything beyond is skipped through
  // *used. Ports are copied unswapped, since ipof applies ntohs.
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
    return 1;  // no address of the internet kinds: the balancer's own stands
  }
  *client = peertext(a);
  return 1;
}
