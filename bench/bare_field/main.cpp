// A bare window of the till's toolkit (GTK 3 and WebKitGTK, compositing off
// as the till has it) showing one plain text field with the focus: the
// window bench's anchor for what a key costs a page with nothing else on it.
// Escape empties the field.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPage = R"(<!doctype html><html><body style="margin:0;background:#fff">
<input id="f" autocomplete="off" style="position:absolute;left:40px;top:40px;width:480px;height:44px;font:20px sans-serif">
<script>
const f = document.getElementById("f");
f.focus();
addEventListener("keydown", (e) => { if (e.key === "Escape") f.value = ""; });
</script></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare field");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
