/*
 * Gives an export a temporary name, then moves the finished file to the first free final name in
 * the same directory. The kernel decides whether a name is free, so there is no separate existence
 * check. A name test recognises leftover temporaries by their pattern alone, without opening the
 * file.
 */
#include "export/export_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

namespace tq {

namespace fs = std::filesystem;

namespace {

// libzip writes a package to "<target>.XXXXXX" and renames it at the end.
bool is_package_writer_temporary(std::string_view name) {
  for (std::string_view package : {std::string_view(".docx."), std::string_view(".zip.")}) {
    const std::size_t at = name.rfind(package);
    if (at == std::string_view::npos) continue;
    // "offer.docx.a1B2c3" leaves "a1B2c3" and matches; "offer.docx.bak" leaves three characters
    // and does not.
    const std::string_view tail = name.substr(at + package.size());
    if (tail.size() != 6) continue;
    bool alphanumeric = true;
    for (char c : tail) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      alphanumeric = alphanumeric && ok;
    }
    if (alphanumeric) return true;
  }
  return false;
}

}  // namespace

fs::path temporary_export_path(const fs::path& dir, std::string_view stem) {
  static std::atomic<unsigned long long> counter{0};
  // The atomic increment gives concurrent threads different numbers; the pid separates processes
  // running side by side.
  const unsigned long long n = ++counter;
  return dir / (std::string(stem) + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n));
}

fs::path publish_export_file(const fs::path& temporary, std::string_view stem, std::string_view extension) {
  const fs::path dir = temporary.parent_path();
  for (unsigned n = 0;; ++n) {
    // Rebuilt on each pass so suffixes do not pile up: "offer.docx", "offer_1.docx",
    // "offer_2.docx".
    std::string name(stem);
    if (n > 0) name += "_" + std::to_string(n);
    name += extension;
    const fs::path target = dir / name;
    // RENAME_NOREPLACE: the name is claimed and filled in one step, or refused.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without it: a hard link claims the name just as exclusively.
      if (::link(temporary.c_str(), target.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return target;
      }
      // The link's own error now decides, so a name found taken here also moves on to the next
      // number.
      err = errno;
    }
    // Only a taken name is retried; after "_10000" EEXIST itself is thrown.
    if (err == EEXIST && n < 10000) continue;
    ::unlink(temporary.c_str());
    throw std::system_error(err, std::generic_category(), "cannot publish " + name);
  }
}

bool is_export_temporary(std::string_view name) {
  if (name.size() >= 4 && name.substr(name.size() - 4) == ".tmp") return true;
  if (name.find(".tmp-") != std::string_view::npos || name.find(".tmp.") != std::string_view::npos) return true;
  return is_package_writer_temporary(name);
}

}  // namespace tq
