// Build-time tool: packs a built front end into a C++ source file.
//
//   embed_assets_gen OUT.cpp SITE_DIR ICON.svg [/PREFIX=EXTRA_DIR ...]
//
// Every file under SITE_DIR (and under each EXTRA_DIR, served below /PREFIX)
// is stored brotli-compressed under its path from the site's root. The
// scripts that index.html loads by address are hashed over their plain bytes
// for the content security policy, and so are its inline scripts. The
// default window icon (32 x 32 RGBA) is drawn here from the logo's SVG.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <botan/hash.h>
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string csp_hash(const std::string& plain) {
  auto sha = Botan::HashFunction::create_or_throw("SHA-256");
  sha->update(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size());
  auto digest = sha->final();
  return "'sha256-" + base64(std::vector<std::uint8_t>(digest.begin(), digest.end())) + "'";
}

std::vector<std::uint8_t> compress(const std::string& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data()))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

// The value of attribute `name` inside one tag's text, or "".
std::string attribute(const std::string& tag, const std::string& name) {
  for (std::size_t at = tag.find(name); at != std::string::npos; at = tag.find(name, at + 1)) {
    char before = at == 0 ? ' ' : tag[at - 1];
    std::size_t eq = at + name.size();
    while (eq < tag.size() && tag[eq] == ' ') ++eq;
    if (!std::isspace(static_cast<unsigned char>(before)) || eq >= tag.size() || tag[eq] != '=') continue;
    std::size_t start = eq + 1;
    while (start < tag.size() && tag[start] == ' ') ++start;
    if (start >= tag.size()) return "";
    char quote = tag[start];
    if (quote == '"' || quote == '\'') {
      std::size_t end = tag.find(quote, start + 1);
      return tag.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    }
    std::size_t end = tag.find_first_of(" >", start);
    return tag.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return "";
}

// Scripts of index.html: (addresses of external scripts, bodies of inline ones).
void scan_scripts(const std::string& html, std::vector<std::string>& sources, std::vector<std::string>& inline_bodies) {
  for (std::size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
    std::size_t tag_end = html.find('>', at);
    if (tag_end == std::string::npos) break;
    std::string tag = html.substr(at, tag_end - at);
    std::size_t close = html.find("</script>", tag_end);
    std::string src = attribute(tag, "src");
    if (!src.empty())
      sources.push_back(src);
    else if (close != std::string::npos)
      inline_bodies.push_back(html.substr(tag_end + 1, close - tag_end - 1));
  }
}

// The default window icon: the logo's SVG drawn at 32 x 32, as 8-bit RGBA
// (GdkPixbuf's layout: straight alpha, rows top to bottom).
std::vector<std::uint8_t> draw_icon(const fs::path& svg) {
  constexpr int kSide = 32;
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(svg.c_str(), kSide, kSide, FALSE, &error);
  if (!pixbuf) {
    std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("cannot draw the icon " + svg.string() + ": " + why);
  }
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? pixbuf : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  std::vector<std::uint8_t> out(kSide * kSide * 4);
  for (int y = 0; y < kSide; ++y) std::copy_n(pixels + y * stride, kSide * 4, out.begin() + y * kSide * 4);
  if (rgba != pixbuf) g_object_unref(rgba);
  g_object_unref(pixbuf);
  bool seen = false;
  for (std::size_t i = 3; i < out.size(); i += 4) seen = seen || out[i] != 0;
  if (!seen) throw std::runtime_error("the icon " + svg.string() + " draws nothing at 32 x 32");
  return out;
}

void write_bytes(std::ostream& out, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  out << "alignas(16) const std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n";
    out << static_cast<unsigned>(bytes[i]) << ',';
  }
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

std::string literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc < 4) {
    std::cerr << "usage: embed_assets_gen OUT.cpp SITE_DIR ICON.svg [/PREFIX=DIR ...]\n";
    return 2;
  }
  const fs::path icon_svg = argv[3];
  std::map<std::string, fs::path> files;  // site path -> file
  auto add_tree = [&](const fs::path& dir, const std::string& prefix) {
    if (!fs::is_directory(dir)) throw std::runtime_error("no folder " + dir.string());
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      std::string rel = fs::relative(entry.path(), dir).generic_string();
      if (rel.starts_with(".") || rel.find("/.") != std::string::npos || rel.ends_with(".d.ts")) continue;
      files[prefix + "/" + rel] = entry.path();
    }
  };
  add_tree(argv[2], "");
  for (int i = 4; i < argc; ++i) {
    std::string spec = argv[i];
    auto eq = spec.find('=');
    if (eq == std::string::npos || !spec.starts_with("/")) throw std::runtime_error("bad extra folder " + spec);
    add_tree(spec.substr(eq + 1), spec.substr(0, eq));
  }
  if (!files.contains("/index.html")) throw std::runtime_error("the site has no index.html");

  std::vector<std::string> script_hashes, inline_hashes, sources, inline_bodies;
  scan_scripts(read_file(files.at("/index.html")), sources, inline_bodies);
  for (const auto& src : sources) {
    if (src.find("://") != std::string::npos || src.starts_with("//")) continue;  // not ours
    std::string path = src.starts_with("/") ? src : "/" + (src.starts_with("./") ? src.substr(2) : src);
    auto it = files.find(path);
    if (it == files.end()) throw std::runtime_error("index.html loads a missing script " + src);
    script_hashes.push_back(csp_hash(read_file(it->second)));
  }
  for (const auto& body : inline_bodies) inline_hashes.push_back(csp_hash(body));

  std::ostringstream out;
  out << "// Generated by embed_assets_gen. Do not edit.\n"
         "#include <cstdint>\n#include <string_view>\n#include \"shell/assets.hpp\"\n\nnamespace {\n";
  std::vector<std::pair<std::string, std::size_t>> table;  // path, plain size
  std::size_t index = 0;
  for (const auto& [path, file] : files) {
    std::string plain = read_file(file);
    write_bytes(out, "stored_" + std::to_string(index++), compress(plain));
    table.emplace_back(path, plain.size());
  }
  write_bytes(out, "icon", draw_icon(icon_svg));
  out << "const marlune::shell::Asset kFiles[] = {\n";
  for (std::size_t i = 0; i < table.size(); ++i)
    out << "  {" << literal(table[i].first) << ", {stored_" << i << ", sizeof stored_" << i << "}, "
        << table[i].second << "},\n";
  out << "};\n";
  auto write_list = [&](const char* name, const std::vector<std::string>& list) {
    out << "const std::string_view " << name << "[] = {";
    for (const auto& h : list) out << literal(h) << ", ";
    if (list.empty()) out << "\"\"";
    out << "};\n";
  };
  write_list("kScriptHashes", script_hashes);
  write_list("kInlineHashes", inline_hashes);
  out << "}  // namespace\n\nnamespace marlune::shell {\n"
         "const EmbeddedAssets& embedded_assets() {\n"
         "  static const EmbeddedAssets assets{kFiles, {kScriptHashes, "
      << script_hashes.size() << "}, {kInlineHashes, " << inline_hashes.size()
      << "}, {icon, sizeof icon}};\n  return assets;\n}\n}  // namespace marlune::shell\n";

  // Rewrite only on change, so an unchanged site does not rebuild the program.
  std::string text = out.str();
  fs::path target = argv[1];
  if (!fs::exists(target) || read_file(target) != text) {
    fs::path tmp = target;
    tmp += ".tmp";
    std::ofstream(tmp, std::ios::binary) << text;
    fs::rename(tmp, target);
  }
  return 0;
} catch (const std::exception& e) {
  std::cerr << "embed_assets_gen: " << e.what() << "\n";
  return 1;
}
