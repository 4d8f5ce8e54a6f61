// The plain lines that follow a network failure's own activity line, as the user reads
// them: what failed at the client's server (its host and port) and the likely cause.
#pragma once
#include <string>
#include <vector>

#include "settings/clientglobals.h"

namespace plainline {

// After each, the server's "HOST port PORT" comes first.
inline const char CLOSED[] = " closed the connection before its reply was whole: is it a Zorvik server? If so, try "
                             "again later.";
inline const char REFUSED[] = " refused the connection: is the Zorvik server running, and is the port right?";
inline const char SILENT[] = " sent nothing for 60 seconds (timed out): try again later.";
inline const char NOANSWER[] = " did not answer within 60 seconds: check the address, the port and any firewall.";
inline const char RESET[] = " broke off the connection: try again later.";
inline const char BADHEADER[] = " sent a transfer no Zorvik server sends: check the address and port.";

inline std::string at() { return std::string(MSERVERID) + " port " + PORT; }
// The line for suffix (one of the above) at the client's server.
inline std::string of(const char *suffix) { return at() + suffix; }
inline std::string notzorvik(long status) {
  return at() + " answered, but not as a Zorvik server does (status " + std::to_string(status) +
         "): check the address and port.";
}
inline std::string toolarge(long size) {
  return at() + " sent a text of " + std::to_string(size) + " bytes, more than the 999999 the client takes.";
}
// A bulk transfer of total bytes that the server ended after done of them.
inline std::string cutoff(long done, long total) {
  return at() + " closed the connection after " + std::to_string(done) + " of " + std::to_string(total) +
         " bytes: try again later.";
}
inline std::string nohost() {
  return std::string("No host named \"") + MSERVERID +
         "\" was found: check the server's name (File, Configure Zorvik) and the network.";
}

// Lines of a table with the plain ones named by their cause ("@closed", "@reset",
// "@refused", "@silent", "@header", "@nohost", "@status N", "@toolarge N", "@cutoff N M"), made whole
// for the client's server.
inline std::vector<std::string> expand(std::vector<std::string> lines) {
  for (std::string &l : lines) {
    if (l == "@closed") l = of(CLOSED);
    else if (l == "@reset") l = of(RESET);
    else if (l == "@refused") l = of(REFUSED);
    else if (l == "@silent") l = of(SILENT);
    else if (l == "@header") l = of(BADHEADER);
    else if (l.rfind("@toolarge ", 0) == 0) l = toolarge(std::stol(l.substr(10)));
    else if (l.rfind("@cutoff ", 0) == 0) {
      size_t blank = l.find(' ', 8);
      l = cutoff(std::stol(l.substr(8, blank - 8)), std::stol(l.substr(blank + 1)));
    }
    else if (l == "@nohost") l = nohost();
    else if (l.rfind("@status ", 0) == 0) l = notzorvik(std::stol(l.substr(8)));
  }
  return lines;
}

}  // namespace plainline
