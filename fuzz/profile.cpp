// Fuzz target: the profile reader. The input is a user profile file, optionally
// followed by a byte 0xFF, an application name, another 0xFF, a key and one more 0xFF
// and a value. Every application and key the profile lists can be read; after the key
// is written, it reads back as the value (any bytes), the other values read as before,
// the applications are the same, and the lines that could not be read are still there.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzzsupport.h"
#include "platform/prf/prf.h"

namespace {

// Room for any value or name list of an input: inputs are at most 1024 bytes (scripts/fuzz;
// 4096 in the campaign's first runs, whose inputs a corpus may still hold), and a list adds
// one NUL a name. One buffer serves every query: a fresh one each time cost more than the
// profile itself (allocation, clearing, page faults).
const ULONG kRoom = 3 * 4096;
char room[kRoom];

// The NUL-separated name list of app (or of the applications when app is null), ended
// by one more NUL; "<none>" when there is none.
std::string rawNames(const char *app) {
  ULONG got = kRoom;
  if (!PrfQueryProfileData(HINI_USERPROFILE, app, nullptr, room, &got)) return "<none>";
  FUZZ_CHECK(got >= 1 && got < kRoom && room[got - 1] == '\0');
  return std::string(room, got);
}

// The names of such a list.
std::vector<std::string> split(const std::string &buf) {
  std::vector<std::string> out;
  if (buf == "<none>") return out;
  for (size_t at = 0; at + 1 < buf.size();) {
    size_t end = buf.find('\0', at);
    out.push_back(buf.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string valueOf(const std::string &app, const std::string &key) {
  ULONG got = kRoom;
  if (!PrfQueryProfileData(HINI_USERPROFILE, app.c_str(), key.c_str(), room, &got)) return "<none>";
  FUZZ_CHECK(got < kRoom);
  return std::string(room, got);
}

// The values of the first keys of the first applications (a few keep runs short);
// names holding a NUL cannot be asked for.
std::map<std::pair<std::string, std::string>, std::string> firstValues(const std::string &rawApps) {
  std::map<std::pair<std::string, std::string>, std::string> all;
  std::vector<std::string> apps = split(rawApps);
  for (size_t a = 0; a < apps.size() && a < 2 && all.size() < 3; a++) {
    std::vector<std::string> keys = split(rawNames(apps[a].c_str()));
    for (size_t k = 0; k < keys.size() && all.size() < 3; k++) {
      std::string v = valueOf(apps[a], keys[k]);
      if (v != "<none>") all.emplace(std::make_pair(apps[a], keys[k]), v);
    }
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzClientFolders();
  const std::string path = fuzzFolder() + "/os2.ini";
  std::string in((const char *)data, size), file = in, app = "NET1197X", key = "ATTACH1", value = "12345";
  size_t cut = in.find('\xff');
  if (cut != std::string::npos) {
    file = in.substr(0, cut);
    std::vector<std::string> parts;
    for (size_t at = cut + 1; parts.size() < 3;) {
      size_t end = in.find('\xff', at);
      parts.push_back(in.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    app = parts[0];
    key = parts.size() > 1 ? parts[1] : "";
    value = parts.size() > 2 ? parts[2] : "";
  }
  app = app.substr(0, strnlen(app.c_str(), app.size()));
  key = key.substr(0, strnlen(key.c_str(), key.size()));
  FUZZ_CHECK(fuzzWriteFile(path, file.data(), file.size()));

  std::string appsBefore = rawNames(nullptr);
  auto before = firstValues(appsBefore);
  bool known = rawNames(app.c_str()) != "<none>";
  if (app.empty() || key.empty()) {
    unlink(path.c_str());
    return 0;
  }
  FUZZ_CHECK(PrfWriteProfileData(HINI_USERPROFILE, app.c_str(), key.c_str(), value.data(), (ULONG)value.size()));
  FUZZ_CHECK(valueOf(app, key) == value);
  for (const auto &kv : before)
    if (kv.first != std::make_pair(app, key)) FUZZ_CHECK(valueOf(kv.first.first, kv.first.second) == kv.second);
  // The applications are the same, the written one added at the end when it is new.
  if (!known) appsBefore = appsBefore.substr(0, appsBefore.size() - 1) + app + std::string(2, '\0');
  FUZZ_CHECK(rawNames(nullptr) == appsBefore);
  // Lines that were not entries or application heads are kept as they were.
  std::string now;
  FUZZ_CHECK(fuzzReadFile(path, &now));
  for (size_t at = 0; at < file.size();) {
    size_t end = file.find('\n', at);
    if (end == std::string::npos) end = file.size();
    std::string line = file.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find('=') == std::string::npos && (line.empty() || line[0] != '['))
      FUZZ_CHECK(now.find(line) != std::string::npos);
    at = end + 1;
  }
  unlink(path.c_str());
  return 0;
}
