// The front end's files as carried in the program: each stored
// brotli-compressed under its path from the site's root, plus the script
// hashes that the page's content security policy allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace marlune::shell {

struct Asset {
  std::string_view path;                 // "/index.html", "/assets/index-1a2b.js" ...
  std::span<const std::uint8_t> stored;  // brotli stream
  std::size_t plain_size;
};

struct EmbeddedAssets {
  std::span<const Asset> files;  // sorted by path
  // "'sha256-...'" of every script the page loads by address (the main script).
  std::span<const std::string_view> script_hashes;
  // "'sha256-...'" of the inline scripts of index.html (none for a built front end).
  std::span<const std::string_view> index_inline_hashes;
  // The default window icon: 32 x 32 pixels of 8-bit RGBA.
  std::span<const std::uint8_t> icon_rgba;
};

inline constexpr int kIconSide = 32;
inline constexpr std::string_view kIndexPath = "/index.html";

// The table linked into this program (generated at build time).
const EmbeddedAssets& embedded_assets();

// The asset stored under exactly this path, or null.
const Asset* find_asset(const EmbeddedAssets& assets, std::string_view path);

// What a request for `path` is answered with: the asset of that path, else
// index.html (the front end navigates to "/Login" and the like and starts
// afresh there). Null only when the table has no index.html.
const Asset* resolve_asset(const EmbeddedAssets& assets, std::string_view path);

// The plain bytes of a stored asset.
std::expected<std::string, std::string> decompress(const Asset& asset);

// Content type by file extension; charset named for text types.
std::string_view mime_type(std::string_view path);

}  // namespace marlune::shell
