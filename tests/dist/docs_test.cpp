// The manual page and the README name every key the client reads or writes in
// zorvik.cfg: the keys are found in the sources themselves, so a key added without a
// word in the documentation fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// A manual page as plain text: font changes and escaped hyphens taken out.
std::string manText(const std::string &troff) {
  return std::regex_replace(std::regex_replace(troff, std::regex(R"(\\f[BIRP])"), ""), std::regex(R"(\\-)"), "-");
}

// Every literal key (or per-item prefix) that the program's sources hand to the settings
// file's operations or to the helpers that build keys from a prefix and an item's name.
std::set<std::string> keysInSources() {
  // name of the call, and which argument (from 0) holds the key
  const std::pair<const char *, int> calls[] = {
      {"Read_Config", 2}, {"RWConfig", 2},       {"Write_Config", 0}, {"setting", 0},
      {"readitemkey", 0}, {"itemvalue", 0},       {"writeitemvalue", 0}, {"itemkey", 2},
      {"selectionkey", 0},
  };
  const std::regex literal(R"re(^\s*"([A-Za-z][A-Za-z0-9]*)(%s)?"\s*$)re");
  const std::regex keyPrintf(R"re(snprintf\(\s*key\s*,[^,]*,\s*"([A-Za-z][A-Za-z0-9]*)%s")re");
  std::set<std::string> keys;
  const char *folders[] = {"app", "settings", "scheduler", "net", "install", "ops", "dialogs", "log"};
  for (const char *folder : folders) {
    for (const auto &entry : fs::recursive_directory_iterator(fs::path(ZORVIK_SOURCE_DIR) / folder)) {
      std::string ext = entry.path().extension();
      if (ext != ".cpp" && ext != ".h") continue;
      std::string src = readFile(entry.path());
      for (const auto &[name, index] : calls) {
        const std::string callName = std::string(name) + "(";
        for (size_t at = src.find(callName); at != std::string::npos; at = src.find(callName, at + 1)) {
          if (at > 0 && (std::isalnum(static_cast<unsigned char>(src[at - 1])) || src[at - 1] == '_')) continue;
          // Split the arguments at the top level's commas.
          size_t pos = at + callName.size();
          int depth = 0;
          std::string arg;
          std::vector<std::string> args;
          for (; pos < src.size(); ++pos) {
            char c = src[pos];
            if (c == '"') {  // a string literal whole, commas and parentheses included
              size_t end = pos + 1;
              while (end < src.size() && src[end] != '"') end += src[end] == '\\' ? 2 : 1;
              arg += src.substr(pos, end - pos + 1);
              pos = end;
              continue;
            }
            if (c == '(') ++depth;
            if (c == ')' && depth-- == 0) break;
            if (c == ',' && depth == 0) {
              args.push_back(arg);
              arg.clear();
              continue;
            }
            arg += c;
          }
          args.push_back(arg);
          std::smatch m;
          if (size_t(index) < args.size() && std::regex_match(args[size_t(index)], m, literal)) keys.insert(m[1]);
        }
      }
      for (auto it = std::sregex_iterator(src.begin(), src.end(), keyPrintf); it != std::sregex_iterator(); ++it)
        keys.insert((*it)[1]);
    }
  }
  return keys;
}

TEST(Documentation, NamesEveryKeyOfTheSettingsFile) {
  std::set<std::string> keys = keysInSources();
  std::set<std::string> lowered;
  for (const std::string &key : keys) lowered.insert(lower(key));
  // The finder must see keys it is known to use (through each kind of call), else it proves nothing.
  for (const char *known : {"mserverid", "port", "trailer", "interval", "selectnames", "starth", "notify", "backgroundfit"})
    ASSERT_TRUE(lowered.count(known)) << known << " was not found in the sources";

  const std::string man = lower(manText(readFile(fs::path(ZORVIK_SOURCE_DIR) / "dist/zorvik.1")));
  const std::string readme = lower(readFile(fs::path(ZORVIK_SOURCE_DIR) / "README.md"));
  for (const std::string &key : lowered) {
    // Keys are matched without regard to letter case, as the settings file does.
    // at the start of a word (a prefix is followed by an item's name)
    const std::regex word("(^|[^a-z0-9_])" + key);
    EXPECT_TRUE(std::regex_search(man, word)) << key << " is not in dist/zorvik.1";
    EXPECT_TRUE(std::regex_search(readme, word)) << key << " is not in README.md";
  }
}

}  // namespace
