// The settings file "zorvik.cfg": one "key = value" entry a line, read and
// rewritten whole under the file's mutex slot. What the file cannot take (it is
// read-only, its folder refuses new files, it is no settings file at all) is held in
// memory for the rest of the run and said once.
#include "settings/config.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "log/diaglog.h"
#include "platform/dos/dos.h"
#include "settings/routines.h"

#define LINESIZE 500
#define KEYPAD 20

void (*configreport)(const char *line) = nullptr;

namespace {

// A setting written while its file could not take it. Reads see it before the file's
// own entries; the next write that reaches the file stores it too.
struct Held {
  std::string file, key, value;
};
std::vector<Held> held;

// Whether the user was told that the file refuses writes, or is no settings file;
// told again only after a write has reached the file.
bool toldUnwritable = false, toldForeign = false;

struct Loaded {
  std::string text;       // the file up to its first NUL byte
  bool nul = false;       // the file holds a NUL byte
  bool readOnly = false;  // the file's owner may not write it
};

// Opens and reads the whole file. *openrc tells whether it could be opened at all; the
// result is the first failure of the steps after the open (the text is what was read).
APIRET loadConfig(const char *configfile, Loaded *f, APIRET *openrc) {
  HFILE hf;
  ULONG action;
  *openrc = os2(DosOpen(configfile, &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_FAIL_IF_NEW | OPEN_ACTION_OPEN_IF_EXISTS,
                        OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, nullptr),
                "DosOpen config file");
  if (*openrc != NO_ERROR) return *openrc;
  FILESTATUS3 fs;
  APIRET rc = os2(DosQueryFileInfo(hf, FIL_STANDARD, &fs, sizeof fs), "Query info file size");
  if (rc != NO_ERROR) {
    DosClose(hf);
    return rc;
  }
  if (fs.cbFile > 0x7FFFFF00u) {
    DosClose(hf);
    return os2(ERROR_NOT_ENOUGH_MEMORY, "Query info file size");
  }
  f->readOnly = (fs.attrFile & FILE_READONLY) != 0;
  std::string buf(fs.cbFile, '\0');
  ULONG got = 0;
  APIRET readrc = os2(DosRead(hf, buf.data(), fs.cbFile, &got), "Dosread cfg file");
  os2(DosClose(hf), "DosClose configfile");
  buf.resize(got);
  size_t nul = buf.find('\0');
  f->nul = nul != std::string::npos;
  if (f->nul) buf.resize(nul);  // the text ends at the first NUL
  f->text = std::move(buf);
  return readrc;
}

// Calls each(line) for every line of text, however long: a line ends at a CR (an LF
// right behind it belongs to that end), at a lone LF (as Linux editors write it) or at
// the end of the text (a last line without an end).
template <class Each>
void eachLine(const std::string &text, Each each) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    each(text.substr(at, end - at));
    at = end;
    if (at < text.size() && text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') at++;
    at++;
  }
}

std::string trimmed(const std::string &s) {
  size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The trimmed key of an entry line (the text before its first "="); false for a line
// without "=". *value, when asked for, is the trimmed text behind the "=".
bool splitEntry(const std::string &line, std::string *key, std::string *value = nullptr) {
  std::string t = trimmed(line);
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  *key = trimmed(t.substr(0, eq));
  if (value) *value = trimmed(t.substr(eq + 1));
  return true;
}

// A file that is plainly something else: it holds a NUL byte, or it has text and not one
// line that is an entry, blank or a "#" note.
bool foreignFile(const Loaded &f) {
  if (f.nul) return true;
  if (f.text.empty()) return false;
  bool settingsLine = false;
  eachLine(f.text, [&](const std::string &line) {
    std::string t = trimmed(line), key;
    if (t.empty() || t[0] == '#' || (splitEntry(t, &key) && !key.empty())) settingsLine = true;
  });
  return !settingsLine;
}

Held *findHeld(const char *configfile, const char *key) {
  for (Held &h : held)
    if (h.file == configfile && strcasecmp(h.key.c_str(), key) == 0) return &h;
  return nullptr;
}

void hold(const char *configfile, const char *key, const char *value) {
  if (Held *h = findHeld(configfile, key)) {
    h->value = value;
    return;
  }
  held.push_back({configfile, key, value});
}

void report(bool *told, const char *line) {
  if (*told || !configreport) return;
  *told = true;
  configreport(line);
}

void tellUnwritable(const char *configfile, const char *why) {
  char line[300];
  snprintf(line, sizeof line, "The settings could not be stored in %s (%s): they are kept until Zorvik ends.",
           configfile, why);
  report(&toldUnwritable, line);
}

const char *reason(APIRET rc, bool readOnly) {
  if (readOnly) return "the file is read-only";
  switch (rc) {
    case ERROR_ACCESS_DENIED: return "no permission to write it or its folder";
    case ERROR_WRITE_PROTECT: return "the disk is read-only";
    case ERROR_DISK_FULL: return "the disk is full";
    default: return "it cannot be written";
  }
}

// The new text: every line as it was, except the lines of the entries written, which
// are replaced in place (the key padded to KEYPAD, "=" and the value); entries that had
// no line are appended ("key  =  value"). Every line ends with CR LF.
std::string rewritten(const std::string &text, const std::vector<const Held *> &entries) {
  std::string out;
  std::vector<bool> found(entries.size(), false);
  eachLine(text, [&](const std::string &line) {
    std::string key;
    size_t which = entries.size();
    if (splitEntry(line, &key)) {
      for (size_t i = 0; i < entries.size() && which == entries.size(); i++)
        if (strcasecmp(key.c_str(), entries[i]->key.c_str()) == 0) which = i;
    }
    if (which == entries.size()) {
      out += line;
    } else {
      const Held &e = *entries[which];
      out += e.key;
      if (e.key.size() < KEYPAD) out.append(KEYPAD - e.key.size(), ' ');
      out += "=" + e.value;
      found[which] = true;
    }
    out += "\r\n";
  });
  for (size_t i = 0; i < entries.size(); i++)
    if (!found[i]) out += entries[i]->key + "  =  " + entries[i]->value + "\r\n";
  return out;
}

// The text with every line ended by CR LF: what a rewrite that changes nothing gives.
std::string normalised(const std::string &text) {
  std::string out;
  eachLine(text, [&](const std::string &line) { out += line + "\r\n"; });
  return out;
}

APIRET writeBytes(HFILE hf, const char *s, size_t len) {
  ULONG done;
  ULONG n = (ULONG)len;
  APIRET rc = DosWrite(hf, s, n, &done);
  if (rc == NO_ERROR && done != n) rc = ERROR_DISK_FULL;
  return rc;
}

// Writes text to a file beside the old one, which it replaces only once it is complete
// and on the disk: a crash, a kill or a full disk leaves the old one.
APIRET replaceFile(const char *configfile, const std::string &text) {
  char tmpname[CCHMAXPATH + 8];
  snprintf(tmpname, sizeof tmpname, "%s.new", configfile);
  HFILE hf = 0;
  ULONG action;
  APIRET rc = DosOpen(tmpname, &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS,
                      OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE, nullptr);
  if (rc != NO_ERROR) return os2(rc, "Open new config file");
  rc = writeBytes(hf, text.data(), text.size());
  if (rc == NO_ERROR) rc = DosResetBuffer(hf);
  APIRET closerc = DosClose(hf);
  if (rc == NO_ERROR) rc = closerc;
  if (rc == NO_ERROR)
    rc = os2(DosReplaceFile(tmpname, configfile), "Replace config file");
  else
    os2(rc, "Write config file");
  if (rc != NO_ERROR) DosDelete(tmpname);
  return rc;
}

}  // namespace

BOOL Read_Config(char *dest, size_t destsize, const char *searchstr, const char *configfile) {
  if (const Held *h = findHeld(configfile, searchstr)) {
    strcopy(dest, destsize, h->value.c_str());
    return TRUE;
  }
  sem(3, 4);
  Loaded f;
  APIRET openrc;
  loadConfig(configfile, &f, &openrc);  // a failed read searches what was read
  BOOL found = FALSE;
  if (openrc == NO_ERROR) {
    std::string key, value;
    eachLine(f.text, [&](const std::string &line) {
      if (found || !splitEntry(line, &key, &value) || strcasecmp(key.c_str(), searchstr) != 0) return;
      strcopy(dest, destsize, value.c_str());
      found = TRUE;
    });
  }
  sem(4, 4);
  return found;
}

int Write_Config(const char *option, const char *value, const char *configfile) {
  // A line break in the key or the value would end the entry early and make what
  // follows it a line of its own, that is another entry (a name from the server holding
  // LF "MServerID=..." would set the server); an "=" in the key would make another key.
  if (!*option || strpbrk(option, "=\r\n") || strpbrk(value, "\r\n")) {
    std::string shown(option, strcspn(option, "\r\n"));
    notelog2("Setting not written: a line break in its key or value, or an \"=\" in its key:", shown.c_str());
    return CONFIG_REJECTED;
  }
  sem(3, 4);
  hold(configfile, option, value);
  Loaded f;
  APIRET openrc;
  APIRET rc = loadConfig(configfile, &f, &openrc);
  if (openrc == ERROR_FILE_NOT_FOUND) rc = NO_ERROR;  // no file yet: it is made
  int result = CONFIG_HELD;
  std::string out;
  if (rc == NO_ERROR) {
    std::vector<const Held *> entries;
    for (const Held &h : held)
      if (h.file == configfile) entries.push_back(&h);
    out = rewritten(f.text, entries);
  }
  if (rc != NO_ERROR) {
    // The file is there but could not be read whole: it stays as it is rather than be
    // rewritten from a part of its entries.
    tellUnwritable(configfile, reason(rc, false));
  } else if (openrc == NO_ERROR && out == normalised(f.text)) {
    // A value written again as it stands (the window's place at every start) leaves the
    // file alone: no rewrite, no wait for the disk, also where none could be made.
    result = CONFIG_STORED;
  } else if (f.readOnly) {
    tellUnwritable(configfile, reason(rc, true));
  } else if (foreignFile(f)) {
    char line[300];
    snprintf(line, sizeof line, "%s is not a settings file, so it is left as it is: the settings are kept until "
             "Zorvik ends.", configfile);
    report(&toldForeign, line);
  } else {
    rc = replaceFile(configfile, out);
    if (rc == NO_ERROR) {
      result = CONFIG_STORED;
    } else {
      tellUnwritable(configfile, reason(rc, false));
    }
  }
  if (result == CONFIG_STORED) {
    std::vector<Held> others;
    for (Held &h : held)
      if (h.file != configfile) others.push_back(std::move(h));
    held.swap(others);
    toldUnwritable = toldForeign = false;
  }
  sem(4, 4);
  return result;
}

BOOL configheld() { return held.empty() ? FALSE : TRUE; }

void configforget() {
  held.clear();
  toldUnwritable = toldForeign = false;
}

size_t configvalueroom(const char *option) {
  // A replaced line is the key padded to KEYPAD, "=" and the value; an appended one the
  // key, "  =  " and the value.
  size_t n = strlen(option);
  size_t replaced = (n < KEYPAD ? KEYPAD : n) + 1, appended = n + 5;
  size_t head = replaced > appended ? replaced : appended;
  return head < LINESIZE - 1 ? LINESIZE - 1 - head : 0;
}

void RWConfig(char *valuein, size_t size, const char *option, const char *def, const char *cname) {
  strcopy(valuein, size, def);
  if (!Read_Config(valuein, size, option, cname)) Write_Config(option, def, cname);
}
