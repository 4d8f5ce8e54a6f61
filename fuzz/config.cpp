// Fuzz target: the settings file reader and writer. The input is a settings file,
// optionally followed by a byte 0xFF, a key, another 0xFF and a value. A write that
// would make another entry (a line break, an "=" in the key) changes nothing; a file
// that is no settings file is left as it is; otherwise the file is made of whole CR LF
// lines. After a write that was not refused, the key reads back as the value and every
// other key reads as before (when key and value are ones a line can hold).
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzsupport.h"
#include "settings/config.h"

namespace {

// Keys to look at: the text before each "=" of the first lines (a few keep runs short).
std::vector<std::string> candidateKeys(const std::string &text) {
  std::vector<std::string> keys;
  size_t at = 0;
  while (at < text.size() && keys.size() < 4) {
    size_t end = text.find('\r', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    size_t eq = line.find('=');
    if (eq != std::string::npos) {
      std::string k = line.substr(0, eq);
      while (!k.empty() && k.front() == ' ') k.erase(k.begin());
      while (!k.empty() && k.back() == ' ') k.pop_back();
      if (k.find('\0') == std::string::npos) keys.push_back(k);
    }
    at = end + 1;
  }
  return keys;
}

std::string readKey(const std::string &key, bool *found) {
  char buf[600];
  buf[0] = 0;
  *found = Read_Config(buf, sizeof buf, key.c_str(), "zorvik.cfg") == TRUE;
  return buf;
}

bool plain(const std::string &s, bool key) {
  if (s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
  if (key && (s.empty() || s.find('=') != std::string::npos)) return false;
  return s.empty() || (s.front() != ' ' && s.back() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzClientFolders();
  std::string in((const char *)data, size);
  std::string file = in, key = "Port", value = "1123";
  size_t cut = in.find('\xff');
  if (cut != std::string::npos) {
    file = in.substr(0, cut);
    std::string rest = in.substr(cut + 1);
    size_t cut2 = rest.find('\xff');
    key = rest.substr(0, cut2);
    value = cut2 == std::string::npos ? "" : rest.substr(cut2 + 1);
    key = key.substr(0, strnlen(key.c_str(), key.size()));
    value = value.substr(0, strnlen(value.c_str(), value.size()));
  }
  FUZZ_CHECK(fuzzWriteFile("zorvik.cfg", file.data(), file.size()));

  std::vector<std::string> keys = candidateKeys(file);
  std::vector<std::string> before;
  std::vector<bool> had;
  for (const std::string &k : keys) {
    bool found;
    before.push_back(readKey(k, &found));
    had.push_back(found);
  }
  int result = Write_Config(key.c_str(), value.c_str(), "zorvik.cfg");
  bool breaks = key.empty() || key.find_first_of("=\r\n") != std::string::npos ||
                value.find_first_of("\r\n") != std::string::npos;
  FUZZ_CHECK((result == CONFIG_REJECTED) == breaks);

  std::string after;
  FUZZ_CHECK(fuzzReadFile("zorvik.cfg", &after));
  if (result == CONFIG_STORED) {
    FUZZ_CHECK(after.size() >= 2 && after.compare(after.size() - 2, 2, "\r\n") == 0);
    FUZZ_CHECK(after.find('\0') == std::string::npos);
  } else {
    FUZZ_CHECK(after == file);  // refused, or held in memory: the file as it was
  }
  if (result == CONFIG_REJECTED) {
    configforget();
    unlink("zorvik.cfg");
    return 0;
  }
  // A key that a line cannot hold (one with "=" or outer blanks: the program writes none
  // such) may change what other keys read; any other key leaves them as they were.
  if (plain(key, true)) {
    for (size_t i = 0; i < keys.size(); i++) {
      if (strcasecmp(keys[i].c_str(), key.c_str()) == 0) continue;
      bool found;
      std::string now = readKey(keys[i], &found);
      FUZZ_CHECK(found == had[i] && now == before[i]);
    }
  }
  if (plain(key, true) && plain(value, false) && value.size() < 599) {
    bool found;
    FUZZ_CHECK(readKey(key, &found) == value && found);
  }
  configforget();
  unlink("zorvik.cfg");
  return 0;
}
