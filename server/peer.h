// Client addresses for zorvik-server: as text for the log, the addresses it listens on
// and trusts, and the PROXY protocol header (v1 and v2) that a balancer in front of it
// puts before a client's request to name the client.
#pragma once
#include <sys/socket.h>

#include <cstddef>
#include <string>

// "a.b.c.d:port" or "[v6]:port"; an IPv4 address mapped into IPv6 (a dual-stack
// listener) is shown as IPv4.
std::string peertext(const struct sockaddr_storage &a);
// The address alone, normalized as peertext does ("" when it is not IPv4 or IPv6).
std::string addresstext(const struct sockaddr_storage &a);
// Parses an IPv4 or IPv6 address ("[::1]" allowed) into *a with the port; false when
// text is neither.
bool parseaddress(const std::string &text, int port, struct sockaddr_storage *a, socklen_t *len);
// The address in the normalized text form of addresstext; "" when text is no address.
std::string normaladdress(const std::string &text);

// The longest PROXY protocol header taken: a v2 one with up to 512 bytes of addresses.
const size_t MAXPROXYHEADER = 16 + 512;

// Parses the PROXY protocol header (v1 "PROXY TCP4 ...\r\n" or the v2 binary one) at
// the start of the n bytes received so far. 1: whole, *used bytes long, with *client
// the client it names ("" when it names none: a v2 LOCAL connection such as a health
// check, or v1 UNKNOWN), and *check set for a v2 LOCAL connection, the balancer's
// health check. 0: more bytes are needed. -1: what came is no valid header (*why says how).
int parseproxyheader(const unsigned char *in, size_t n, size_t *used, std::string *client, std::string *why,
                     bool *check);
