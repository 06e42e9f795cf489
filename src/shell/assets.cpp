/*
 * Looks up embedded files by path, unpacks them and names their content type. A request's path
 * goes through resolve_asset, which falls back to the index page, and the asset found can then be
 * given to decompress. Lookups return pointers into the caller's table, so the table must outlive
 * them.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <brotli/decode.h>

namespace marlune::shell {

const Asset* find_asset(const EmbeddedAssets& assets, std::string_view path) {
  // The binary search needs the table sorted by path in byte order; an unsorted table would hide
  // files that are there.
  auto it = std::lower_bound(assets.files.begin(), assets.files.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  // lower_bound gives the first path not less than the one sought, which may be a different file
  // or the end.
  if (it == assets.files.end() || it->path != path) return nullptr;
  return &*it;
}

const Asset* resolve_asset(const EmbeddedAssets& assets, std::string_view path) {
  if (const Asset* found = find_asset(assets, path)) return found;
  return find_asset(assets, kIndexPath);
}

std::expected<std::string, std::string> decompress(const Asset& asset) {
  std::string plain(asset.plain_size, '\0');
  // Goes in as the room available and comes back as the bytes written. A stream that unpacks to
  // more or less than plain_size is reported as damaged.
  std::size_t size = plain.size();
  auto result = BrotliDecoderDecompress(asset.stored.size(), asset.stored.data(), &size,
                                        reinterpret_cast<std::uint8_t*>(plain.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size)
    return std::unexpected("embedded asset " + std::string(asset.path) + " is damaged");
  return plain;
}

std::string_view mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"woff2", "font/woff2"},
  }};
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  // Lower-casing makes "/App.JS" match "js". The unsigned char parameter keeps bytes above 127
  // within the range tolower accepts.
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == "woff") return "font/woff";
  if (ext == "wasm") return "application/wasm";
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

}  // namespace marlune::shell
