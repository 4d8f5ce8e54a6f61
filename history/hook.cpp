/*
 * Follows a change of an item's content: tells the in-process listener, then starts the command
 * the settings file names for that item. The command is split into words here and handed, with the
 * content's path in its environment, to the window system's asynchronous runner, whose callback
 * writes an activity line for a bad end. The listener comes before the settings are read, so it
 * hears of changes even where no hook is set.
 */
#include "history/hook.h"

#include <cstdio>
#include <cstring>

#include "app/shell.h"
#include "log/actlog.h"
#include "platform/wps/asynccommand.h"
#include "platform/wps/wps.h"
#include "scheduler/itemtable.h"
#include "settings/clientglobals.h"
#include "settings/config.h"
#include "settings/routines.h"

std::vector<std::string> hookwords(const std::string &command) {
  std::vector<std::string> words;
  std::string cur;
  bool inword = false, quoted = false;
  for (size_t i = 0; i < command.size(); i++) {
    char c = command[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < command.size() && strchr("\"`$\\", command[i + 1])) {
        cur += command[++i];
      } else {
        cur += c;
      }
    } else if (c == ' ' || c == '\t') {
      if (inword) words.push_back(cur);
      cur.clear();
      inword = false;
    } else if (c == '"') {
      // A quote starts a word even when nothing stands inside it, and it does not end the word
      // before it: a"b c"d comes out as the single word ab cd.
      quoted = inword = true;
    } else {
      cur += c;
      inword = true;
    }
  }
  if (inword) words.push_back(cur);
  return words;
}

void (*itemchangedtold)(LONG item, const char *hostfile) = nullptr;

void runhook(LONG item, const char *hostfile, const char *text, unsigned long limitMs) {
  if (itemchangedtold) itemchangedtold(item, hostfile ? hostfile : "");
  char key[40], command[500];
  snprintf(key, sizeof key, "Hook%s", configtbl[item].itemname);
  if (!Read_Config(command, sizeof command, key, CONFIGFILE)) return;
  trim(command);
  std::vector<std::string> words = hookwords(command);
  // A blank setting ends here, so words[0] below exists.
  if (words.empty()) return;
  std::vector<std::string> env = {std::string("ZORVIK_ITEM=") + configtbl[item].itemname,
                                  std::string("ZORVIK_FILE=") + (hostfile ? hostfile : "")};
  if (text) env.push_back(std::string("ZORVIK_TEXT=") + text);
  // The hook runs beside the window, on the desktop as it shows the new picture; its end
  // is one line when it went wrong.
  WpsWaitBackground();
  // The callback may run after this call has returned, so it holds its own copies of the names and
  // the limit and no reference to locals.
  std::string name = configtbl[item].itemname, program = words[0];
  WpsRunCommandAsync(hab, words, limitMs, env, [name, program, limitMs](const WpsCommandResult &r) {
    if (r.ok()) return;
    char line[300];
    if (!r.ran) {
      snprintf(line, sizeof line, "The hook of %s could not be started: %.150s", name.c_str(), program.c_str());
    } else if (r.timedOut) {
      snprintf(line, sizeof line, "The hook of %s ran longer than %lu seconds and was ended.", name.c_str(),
               limitMs / 1000);
    } else {
      snprintf(line, sizeof line, "The hook of %s failed with exit status %d.", name.c_str(), r.status);
    }
    mclog(line);
  });
}

size_t hooksrunning() { return WpsCommandsRunning(); }

void waitforhooks() { WpsWaitCommands(); }
