#include "sql/db_key.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <spdlog/spdlog.h>

#include "base/bytes.hpp"
#include "base/text.hpp"

namespace marlune::sql::db_key {

namespace fs = std::filesystem;
using marlune::secrets::kAppDbKeyAccount;

KeyCache DB_KEY;

std::optional<std::string> KeyCache::get() const {
  std::lock_guard lock(mu_);
  return key_;
}

std::string KeyCache::put(std::string key) {
  std::lock_guard lock(mu_);
  if (!key_) key_ = std::move(key);
  return *key_;
}

std::string new_key() { return marlune::base::random_hex(); }

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The key a key file holds: its trimmed UTF-8 text, or nothing for a missing,
// unreadable, non-UTF-8, empty or all-white-space file.
std::optional<std::string> read_key_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = buf.str();
  // reject invalid UTF-8: the trim helper stops at broken bytes, so check whole
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return std::nullopt;
    i += len;
  }
  auto key = marlune::base::trim(text);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

// Writes the key file owner-only from the first byte: a temporary file made
// with mode 0600, then renamed over the old one.
Result<void> write_key_file(const fs::path& file, const std::string& key) {
  fs::path tmp = file;
  tmp += ".tmp";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text(errno));
  std::size_t done = 0;
  while (done < key.size()) {
    ssize_t n = ::write(fd, key.data() + done, key.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail(errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(errno_text(err));
  }
  if (::rename(tmp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(errno_text(err));
  }
  return {};
}

bool has_content(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0 && !ec;
}

// Whether the database that the front end actually uses holds data: the
// data folder's file, or the local-data fallback's when that is the one
// `ensure_db_file` hands out.
bool database_has_content(const AppDirs& dirs, const fs::path& data_db) {
  if (has_content(data_db)) return true;
  if (dirs.local_data) return has_content(*dirs.local_data / kFolder / kDbFile);
  return false;
}

}  // namespace

Result<std::string> get_machine_db_key(const AppDirs& dirs, const marlune::secrets::SecretStore& store,
                                       KeyCache& cache) {
  if (auto cached = cache.get()) return *cached;
  if (!dirs.data) return fail("Cannot get app data dir: " + to_wire(dirs.data.error()));

  fs::path folder = *dirs.data / kFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("Cannot create the app data dir: " + ec.message());
  fs::path key_file = folder / kKeyFile;
  if (!key_file.has_parent_path()) return fail("the key file has no folder");
  fs::path db_file = key_file.parent_path() / kDbFile;

  std::string key;
  auto stored = store.get(kAppDbKeyAccount);
  if (stored && *stored) {
    // a: the store holds the key; an identical key file is no longer needed
    key = **stored;
    if (read_key_file(key_file) == key) fs::remove(key_file, ec);
  } else if (stored) {
    // b: nothing stored
    auto from_file = read_key_file(key_file);
    bool made = false;
    if (from_file) {
      key = *from_file;
    } else if (database_has_content(dirs, db_file)) {
      return fail("the database key is missing: it is neither in the OS keystore nor in the key file");
    } else {
      key = new_key();
      made = true;
    }
    std::string reason;
    auto set = store.set(kAppDbKeyAccount, key);
    if (!set) {
      reason = to_wire(set.error());
    } else {
      auto back = store.get(kAppDbKeyAccount);
      if (!back) {
        reason = to_wire(back.error());
      } else if (*back && **back == key) {
        if (fs::exists(fs::symlink_status(key_file, ec))) {
          if (!fs::remove(key_file, ec) || ec)
            return fail("database key moved to the keystore, but the old file stays: " + ec.message());
        }
        return cache.put(key);
      } else if (*back && !(*back)->empty()) {
        // The store now holds another key. Answering ours would lock the
        // database out at the next start, when the stored key wins: adopt
        // the stored key while the database is still empty.
        if (database_has_content(dirs, db_file))
          return fail("the keystore returned a different key, and the database already holds data");
        spdlog::warn("The OS keystore holds another database key; using it");
        return cache.put(**back);
      } else {
        reason = "the keystore returned a different key";
      }
    }
    spdlog::warn("Could not store the database key in the OS keystore, keeping it in a file: {}", reason);
    if (made) {
      MARLUNE_TRY(write_key_file(key_file, key));
    }
  } else {
    // c: the store cannot be used
    const std::string err = to_wire(stored.error());
    spdlog::warn("OS keystore unavailable, keeping the database key in a file: {}", err);
    if (auto from_file = read_key_file(key_file)) {
      key = *from_file;
    } else if (database_has_content(dirs, db_file)) {
      return fail("the database key could not be read from the OS keystore: " + err);
    } else {
      key = new_key();
      MARLUNE_TRY(write_key_file(key_file, key));
    }
  }
  return cache.put(key);
}

namespace ensure_db_file {

Result<std::string> prepare_dir(const fs::path& base) {
  fs::path folder = base / kFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  ::chmod(folder.c_str(), 0755);  // best effort
  fs::path file = folder / kDbFile;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno_text(errno));
  ::close(fd);
  ::chmod(file.c_str(), 0600);  // best effort
  // the page only ever sees the path as text
  std::string path = file.string();
  std::string out;
  for (std::size_t i = 0; i < path.size();) {
    auto b = static_cast<unsigned char>(path[i]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = len != 0 && i + len <= path.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(path[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(path, i, len);
      i += len;
    }
  }
  return out;
}

}  // namespace ensure_db_file

Result<std::string> ensure_db_file_cmd(const AppDirs& dirs) {
  if (!dirs.data) return fail(to_wire(dirs.data.error()));
  if (auto p = ensure_db_file::prepare_dir(*dirs.data)) return p;
  if (!dirs.local_data) return fail(to_wire(dirs.local_data.error()));
  return ensure_db_file::prepare_dir(*dirs.local_data);
}

}  // namespace marlune::sql::db_key
