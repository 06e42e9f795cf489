// The database engine is SQLCipher 4 with page encryption: files are not
// plain SQLite and a wrong key cannot read them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace {

// Removes a file left under the same name, so each test starts without a database; the directory
// is shared within the process.
std::filesystem::path temp_db(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / ("marlune-sqlc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto p = dir / name;
  std::filesystem::remove(p);
  return p;
}

// A successful sqlite3_key_v2 does not prove the key right: SQLCipher finds a wrong one when it
// first reads a page. The caller closes the handle.
sqlite3* open_keyed(const std::filesystem::path& p, const std::string& key) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_key_v2(db, "main", key.data(), static_cast<int>(key.size())), SQLITE_OK);
  return db;
}

// Returns the first column of the first row. An SQL error, no row and NULL all give an empty
// string, so compare with a non-empty value.
std::string one_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    if (auto t = sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(t);
  }
  sqlite3_finalize(st);
  return out;
}

}  // namespace

TEST(SqlCipher, IsVersionFourCommunity) {
  auto p = temp_db("version.db");
  sqlite3* db = open_keyed(p, "k");
  // Pins the exact engine version, so an upgrade has to change this line too.
  EXPECT_EQ(one_text(db, "PRAGMA cipher_version"), "4.14.0 community");
  sqlite3_close(db);
}

TEST(SqlCipher, FileIsEncryptedAndWrongKeyIsRefused) {
  auto p = temp_db("enc.db");
  {
    // The key goes in as bytes with a length, not as SQL text, so the quote needs no escaping.
    sqlite3* db = open_keyed(p, "right key with a ' quote");
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x TEXT); INSERT INTO t VALUES('hello')", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  {
    std::ifstream f(p, std::ios::binary);
    std::string head(16, '\0');
    f.read(head.data(), 16);
    // The header's sixteenth byte is a NUL, so the length is given explicitly; the literal alone
    // would stop at fifteen.
    EXPECT_NE(head, std::string("SQLite format 3\0", 16));
    std::ifstream whole(p, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("hello"), std::string::npos);
  }
  {
    sqlite3* db = open_keyed(p, "wrong key");
    // Counting the schema's rows forces the first page read, where the wrong key shows.
    EXPECT_NE(sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  {
    sqlite3* db = open_keyed(p, "right key with a ' quote");
    EXPECT_EQ(one_text(db, "SELECT x FROM t"), "hello");
    sqlite3_close(db);
  }
}
