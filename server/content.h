// The content folder as zorvik-server serves it: only regular files that lie inside
// it (after links are resolved, unless --follow-symlinks), opened without blocking,
// and listings and fortune indexes kept until their folder or file changes.
#pragma once
#include <sys/stat.h>

#include <cstdio>

#include <memory>
#include <string>
#include <vector>

// The names of a folder, sorted; joined is each name with its terminating zero.
struct Listing {
  struct stat key;  // the folder when it was read
  bool settled;     // read long enough after its last change that a newer one shows in key
  std::vector<std::string> names;
  std::string joined;
  std::vector<bool> gone;  // categories only: per name, removed but kept in its place
};

// The host path of rel below the content folder.
std::string contentpath(const std::string &rel);
// The folder below the content folder for an item type ("quotes", "pictures",
// "sounds"), or null for another number.
const char *kindname(int type);
// The category names of an item type, in their kept order (server/catorder.h): files
// for quotes, folders otherwise. Never null.
std::shared_ptr<const Listing> categories(int type);
// Drops the categories removed from the content folder from each kind's kept order,
// moving the ones after them up; says what it did on out. False when an order could
// not be rewritten.
bool compactcategories(FILE *out);
// The regular files of a category folder (rel below the content folder), in name order.
std::shared_ptr<const Listing> filesof(const std::string &rel);

// Opens a content file (rel below the content folder) for reading: a regular file
// inside the content folder, never blocking on a FIFO or device; *st is its status.
// -1 when there is none such (a refusal is logged).
int opencontent(const std::string &rel, struct stat *st);
// The whole content file, at most limit bytes.
bool readcontent(const std::string &rel, std::string *out, long long limit);
// A random entry of the fortune file quotes/<name>: 1 found, 0 the file holds no
// entry, -1 no such file.
int pickquote(const std::string &name, std::string *out);

// Is the real path of p (links resolved) the content folder or inside it?
bool insidecontent(const std::string &p);
// A random number in 0..n-1 (n > 0).
size_t randomindex(size_t n);
