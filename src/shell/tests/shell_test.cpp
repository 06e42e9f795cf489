// The shell's parts that need no window: the asset table, the context and
// its policy, the folders, the opener's rule, the answer envelope, and the
// context thread's fatal path.
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <atomic>
#include <glib.h>
#include <map>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/context.hpp"
#include "shell/plugins.hpp"
#include "shell/run.hpp"
#include "shell/shell.hpp"

namespace {

using namespace marlune::shell;

std::vector<std::uint8_t> brotli(const std::string& plain) {
  // size goes into the encoder as the room in out and comes back as the number of bytes written,
  // so out is cut to it afterwards.
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::vector<std::uint8_t> out(size);
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                        reinterpret_cast<const std::uint8_t*>(plain.data()), &size, out.data());
  out.resize(size);
  return out;
}

// A small table as the generator would write it.
struct Table {
  // The map sorts by path, so stored and files follow that order and not the order a test lists
  // them in: site() gets /assets/index-1a.js at index 0 and /index.html last.
  std::map<std::string, std::string> plain;
  std::vector<std::vector<std::uint8_t>> stored;
  std::vector<Asset> files;
  // The single quotes are part of the text, because the policy test expects the hash to appear
  // quoted after 'self' in script-src.
  std::vector<std::string_view> hashes{"'sha256-main'"};
  std::vector<std::string_view> inline_hashes{};
  std::vector<std::uint8_t> icon = std::vector<std::uint8_t>(kIconSide * kIconSide * 4, 0x7f);
  EmbeddedAssets assets;

  explicit Table(std::map<std::string, std::string> files_by_path) : plain(std::move(files_by_path)) {
    // With the room reserved up front, no push_back moves an element of stored that an entry in
    // files may already refer to.
    stored.reserve(plain.size());
    // Walks the member, since the parameter has been moved from by now.
    for (const auto& [path, text] : plain) {
      stored.push_back(brotli(text));
      files.push_back(Asset{path, stored.back(), text.size()});
    }
    // Set after the loop, when files has its final length and its elements no longer move.
    assets = EmbeddedAssets{files, hashes, inline_hashes, icon};
  }
};

// Returning the temporary directly builds the Table in the caller's variable, with no copy or
// move, so whatever assets refers to inside it keeps its address.
Table site() {
  return Table(std::map<std::string, std::string>{{"/index.html", "<!doctype html><title>Marlune</title>"},
                                                  {"/assets/index-1a.js", "console.log('main');"},
                                                  {"/assets/index-2b.css", "body{}"}});
}

TEST(ShellAssets, KnownPathsServeTheirFileAndOthersServeIndex) {
  Table t = site();
  struct Case {
    const char* path;
    const char* served;
  };
  // An unknown path falls back to the index page, which covers page routes such as /Login as well
  // as a missing script. Matching is case-sensitive: /ASSETS/INDEX-1A.JS is not the stored script
  // and gets the index too.
  for (const Case& c :
       {Case{"/index.html", "/index.html"}, Case{"/assets/index-1a.js", "/assets/index-1a.js"},
        Case{"/Login", "/index.html"}, Case{"/EmployeeDashboard", "/index.html"}, Case{"/", "/index.html"},
        Case{"/assets/missing.js", "/index.html"}, Case{"/ASSETS/INDEX-1A.JS", "/index.html"}}) {
    SCOPED_TRACE(c.path);
    const Asset* asset = resolve_asset(t.assets, c.path);
    // Fatal on failure, because the next lines dereference the pointer; the check on plain below
    // is fatal for the same reason.
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, c.served);
    auto plain = decompress(*asset);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(*plain, t.plain.at(c.served));
  }
}

TEST(ShellAssets, DamagedStreamIsAnErrorNotGarbage) {
  Table t = site();
  // stored[0] is the script, the first path in sorted order; only the front half of its compressed
  // bytes is kept.
  std::vector<std::uint8_t> cut(t.stored[0].begin(), t.stored[0].begin() + t.stored[0].size() / 2);
  // The size is the script's true plain length, 20 bytes, so the missing half of the stream is
  // what must cause the error, not a wrong length. The path is only a label here.
  Asset damaged{"/index.html", cut, t.plain.at("/assets/index-1a.js").size()};
  EXPECT_FALSE(decompress(damaged).has_value());
}

TEST(ShellAssets, MimeTypesFollowTheExtension) {
  // The extension is matched without regard to case, as .TTF shows, and is looked for in the last
  // path segment only: the dot in /dir.d/file belongs to the folder, so that file gets the
  // fallback type, like a name with no dot.
  for (auto [path, type] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"/index.html", "text/html; charset=utf-8"},
           {"/assets/index-BcPh7Wcb.js", "text/javascript; charset=utf-8"},
           {"/assets/index-DTixABpf.css", "text/css; charset=utf-8"},
           {"/assets/logo_normal-BwiRlyFq.png", "image/png"},
           {"/assets/Display-ExtraLight.TTF", "font/ttf"},
           {"/vite.svg", "image/svg+xml"},
           {"/font.woff2", "font/woff2"},
           {"/no-extension", "application/octet-stream"},
           {"/dir.d/file", "application/octet-stream"}}) {
    EXPECT_EQ(mime_type(path), type) << path;
  }
}

TEST(ShellContext, InnerBuildsTheFixedIdentityAndPolicy) {
  Table t = site();
  AppContext ctx = run::inner(t.assets);
  EXPECT_EQ(ctx.product_name, "Marlune");
  EXPECT_EQ(ctx.version.text(), "0.2.0");
  EXPECT_EQ(ctx.identifier, "com.marlune-sales");
  EXPECT_EQ(ctx.package_name, "Marlune");
  EXPECT_EQ(ctx.window.label, "main");
  EXPECT_EQ(ctx.window.title, "Marlune");
  EXPECT_EQ(ctx.window.page, "/index.html");
  EXPECT_EQ(ctx.window.width, 1200);
  EXPECT_EQ(ctx.window.height, 800);
  // 4096 bytes are 32 x 32 pixels at four bytes each.
  EXPECT_EQ(ctx.icon_rgba.size(), 4096u);

  // Ten directives; the script hashes join 'self' in script-src.
  const std::string& csp = ctx.content_security_policy;
  // Semicolons separate the directives and none follows the last one, so ten directives give nine.
  // The loop below looks for eight of them; img-src and connect-src depend on the configured
  // addresses and are checked in the next test.
  EXPECT_EQ(std::count(csp.begin(), csp.end(), ';'), 9);
  for (const char* directive :
       {"default-src 'self';", "font-src 'self' data:;", "base-uri 'self';", "frame-src 'none';", "form-action 'self';",
        "script-src 'self' 'sha256-main';", "style-src 'self' 'unsafe-inline';", "object-src 'none';"})
    EXPECT_NE(csp.find(directive), std::string::npos) << directive << "\n" << csp;
  // The build's cloud settings, and nothing wider.
  EXPECT_EQ(csp, content_security_policy(t.assets));
  EXPECT_EQ(csp.find('*'), std::string::npos) << csp;
}

TEST(ShellContext, PolicyNamesExactlyTheConfiguredOrigins) {
  Table t = site();
  // Each address is cut down to its origin, so the paths must not show up in the policy.
  const std::string_view production[] = {"https://cognito-idp.eu-central-1.amazonaws.com/",
                                         "https://abc123.appsync-api.eu-central-1.amazonaws.com/graphql",
                                         "wss://abc123.appsync-realtime-api.eu-central-1.amazonaws.com/graphql",
                                         "https://probe.example.net/generate_204"};
  std::string csp = content_security_policy(t.assets, production);
  // Images may load from the three https origins, but the wss one is left out. The closing
  // semicolon in the expected text proves that no further origin follows.
  EXPECT_NE(csp.find("img-src 'self' data: blob: https://cognito-idp.eu-central-1.amazonaws.com "
                     "https://abc123.appsync-api.eu-central-1.amazonaws.com https://probe.example.net;"),
            std::string::npos)
      << csp;
  // connect-src takes all four origins, the socket included, in the order given. As the last
  // directive it has no semicolon, so matching the end of the policy rules out extra origins.
  EXPECT_TRUE(
      csp.ends_with("connect-src 'self' https://cognito-idp.eu-central-1.amazonaws.com "
                    "https://abc123.appsync-api.eu-central-1.amazonaws.com "
                    "wss://abc123.appsync-realtime-api.eu-central-1.amazonaws.com https://probe.example.net"))
      << csp;

  // The development cloud: one origin for the three http addresses, one for the socket.
  const std::string_view dev[] = {"http://127.0.0.1:47800/directory", "http://127.0.0.1:47800/graphql",
                                  "ws://127.0.0.1:47800/push", "http://127.0.0.1:47800/probe"};
  // Origins that repeat are merged: the three http addresses share one host and port and appear
  // once, while the ws address differs in scheme and stays separate, in connect-src only.
  csp = content_security_policy(t.assets, dev);
  EXPECT_NE(csp.find("img-src 'self' data: blob: http://127.0.0.1:47800;"), std::string::npos) << csp;
  EXPECT_TRUE(csp.ends_with("connect-src 'self' http://127.0.0.1:47800 ws://127.0.0.1:47800")) << csp;
}

TEST(ShellContext, UrlOrigins) {
  // An origin is the scheme, the lower-cased host and the port if one is written, with IPv6
  // brackets kept. Refused are wildcards, user info, a port with a non-digit, schemes such as ftp,
  // a missing scheme and an empty host.
  for (auto [url, origin] : std::vector<std::pair<std::string_view, std::optional<std::string>>>{
           {"https://Api.Example.com/graphql?x=1", "https://api.example.com"},
           {"wss://push.example.com", "wss://push.example.com"},
           {"http://127.0.0.1:47800/probe", "http://127.0.0.1:47800"},
           {"http://[::1]:8080/x", "http://[::1]:8080"},
           {"https://*.amazonaws.com", std::nullopt},
           {"https://user:pw@example.com/", std::nullopt},
           {"https://example.com:80a/", std::nullopt},
           {"ftp://example.com/", std::nullopt},
           {"example.com", std::nullopt},
           {"https:///path", std::nullopt},
           {"", std::nullopt}}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(url_origin(url), origin);
  }
}

TEST(ShellContext, VersionTexts) {
  // A version is exactly three numbers split by dots, with no sign and no leading zero, so 01.2.0
  // fails while 0.2.0 passes.
  for (auto [text, ok] : std::vector<std::pair<std::string_view, bool>>{{"0.2.0", true},
                                                                        {"10.20.30", true},
                                                                        {"0.2", false},
                                                                        {"0.2.0.1", false},
                                                                        {"01.2.0", false},
                                                                        {"0.2.x", false},
                                                                        {"", false},
                                                                        {"0..0", false},
                                                                        {"-1.0.0", false}}) {
    SCOPED_TRACE(text);
    auto v = parse_version(text);
    ASSERT_EQ(v.has_value(), ok);
    if (ok) {
      // An accepted text must come back unchanged.
      EXPECT_EQ(v->text(), text);
    }
  }
}

TEST(ShellContextDeathTest, FailingBuilderEndsTheProcessWith101) {
  // This style runs the test binary afresh for the child process instead of carrying on from a
  // bare fork, which is the sturdier choice when threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Table broken(std::map<std::string, std::string>{{"/assets/app.js", "x"}});  // no index.html: the builder throws
  // The pattern is anchored at both ends, so the child may write this one line to stderr and
  // nothing else.
  EXPECT_EXIT(build_context(broken.assets), ::testing::ExitedWithCode(101),
              "^the generated application context failed during its creation\n$");
}

TEST(ShellContext, ContextThreadReturnsTheContext) {
  Table t = site();
  EXPECT_EQ(build_context(t.assets).identifier, "com.marlune-sales");
}

TEST(ShellFolders, DataFolderFollowsXdgThenHome) {
  struct Case {
    std::optional<std::string> xdg, home;
    std::optional<std::string> data;  // none: unresolvable
  };
  Table t = site();
  AppContext ctx = run::inner(t.assets);
  // A variable counts only if it holds an absolute path. An empty or relative XDG_DATA_HOME is
  // treated as unset and HOME is tried next; when neither qualifies, there is no folder.
  for (const Case& c :
       {Case{"/x/share", "/home/u", "/x/share/com.marlune-sales"},
        Case{std::nullopt, "/home/u", "/home/u/.local/share/com.marlune-sales"},
        Case{"relative/share", "/home/u", "/home/u/.local/share/com.marlune-sales"},
        Case{"", "/home/u", "/home/u/.local/share/com.marlune-sales"}, Case{std::nullopt, std::nullopt, std::nullopt},
        Case{"relative", "also-relative", std::nullopt}}) {
    SCOPED_TRACE(c.xdg.value_or("(unset)") + " " + c.home.value_or("(unset)"));
    // The lookup is passed in, so the cases do not touch the real environment. It holds c by
    // reference, which is sound because app ends with the loop pass.
    App app(ctx, [&c](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "XDG_DATA_HOME") return c.xdg;
      if (std::string_view(name) == "HOME") return c.home;
      return std::nullopt;
    });
    auto data = app.data_dir();
    auto logs = app.log_dir();
    // Must stop the test on a mismatch, since the branches below read either the value or the
    // error.
    ASSERT_EQ(data.has_value(), c.data.has_value());
    if (c.data) {
      EXPECT_EQ(data->string(), *c.data);
      EXPECT_EQ(logs->string(), *c.data + "/logs");
    } else {
      EXPECT_EQ(data.error(),
                "unable to resolve the application data folder: neither XDG_DATA_HOME nor HOME is an absolute path");
      // Without a data folder the fiscal state must report an error too.
      EXPECT_FALSE(init_fiscal_state(app).has_value());
    }
  }
}

TEST(ShellOpener, OnlyTheFourSchemes) {
  // The scheme alone is not enough: an https address with a space in it is refused. So are plain
  // paths, the empty text and the app's own marlune scheme.
  for (auto [url, allowed] : std::vector<std::pair<std::string_view, bool>>{{"https://example.com/help", true},
                                                                            {"http://example.com", true},
                                                                            {"mailto:shop@example.com", true},
                                                                            {"tel:+38344123456", true},
                                                                            {"file:///etc/passwd", false},
                                                                            {"javascript:alert(1)", false},
                                                                            {"ftp://example.com", false},
                                                                            {"marlune://app/index.html", false},
                                                                            {"/home/user/Documents", false},
                                                                            {"https://exa mple.com", false},
                                                                            {"", false}}) {
    EXPECT_EQ(opener_allows(url), allowed) << url;
  }
}

TEST(ShellChannel, AnswerEnvelope) {
  using marlune::bridge::Answer;
  // The ordered type keeps insertion order, so z must stay ahead of a in the envelope; the plain
  // json type would sort them.
  nlohmann::ordered_json record;
  record["z"] = 1;
  record["a"] = "two";
  EXPECT_EQ(answer_envelope(Answer(record)), R"({"ok":{"z":1,"a":"two"}})");
  EXPECT_EQ(answer_envelope(Answer(nullptr)), R"({"ok":null})");
  EXPECT_EQ(answer_envelope(std::unexpected(std::string("NOT_REGISTERED: no till \"x\""))),
            R"({"err":"NOT_REGISTERED: no till \"x\""})");
  // A value the writer refuses becomes a rejection with its message.
  std::string envelope = answer_envelope(Answer(std::string("bad \xff byte")));
  EXPECT_TRUE(envelope.starts_with(R"({"err":")")) << envelope;
}

}  // namespace

// While the window draws (a spinner keeps frames due, at drawing priority),
// idle-priority work never runs; an answer for the page must still arrive.
TEST(MainLoop, WorkFromAThreadRunsWhileTheWindowKeepsDrawing) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // In GLib a lower number runs first: this is 120, ahead of default idle work at 200 and behind
  // default priority at 0.
  constexpr int kDrawingPriority = G_PRIORITY_HIGH_IDLE + 20;  // the toolkit's redraw priority
  // This source is ready on every pass, so anything with a number above 120 is starved for as long
  // as it exists.
  const guint drawing = g_idle_add_full(
      kDrawingPriority, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  // Ends the loop after ten seconds, at a priority the drawing cannot hold back, so starved work
  // fails the test instead of hanging it.
  const guint limit = g_timeout_add_full(
      G_PRIORITY_HIGH, 10000,
      [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop, nullptr);
  std::atomic<bool> ran{false};
  std::thread worker([&] {
    run_on_main_loop([&] {
      ran = true;
      g_main_loop_quit(loop);
    });
  });
  g_main_loop_run(loop);
  worker.join();
  EXPECT_TRUE(ran.load()) << "the work waited behind the drawing until the time limit";
  // With the drawing gone, work that is still queued at idle priority can run.
  g_source_remove(drawing);
  // If the limit fired, its source has already removed itself, and one pass gives the late work a
  // chance to run while ran and loop, which it holds by reference, still exist. Otherwise the
  // timer is still pending and must be removed before the loop it points to is released.
  if (!ran)
    g_main_context_iteration(nullptr, FALSE);
  else
    g_source_remove(limit);
  g_main_loop_unref(loop);
}
