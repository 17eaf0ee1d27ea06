// The program written with GTK 3, a benchmark contender: a GtkMenuBar with File ▸ Exit and
// Edit ▸ gluSphere() above a GtkGLArea that draws the program's picture (floor_scene.h).
// It sets GDK_GL=legacy (unless set already) for a compatibility profile, in which the
// fixed-function sphere shows. On X11 with no session bus, GTK's accessibility bridge starts one
// through dbus-launch, and the accessibility bus with it, both outliving the program;
// NO_AT_BRIDGE=1 leaves them unstarted. It prints nothing either way, on X11 and on Wayland.
// CONTENDER_COUNT_FRAMES=1 prints the frames drawn, the toggles asked for and the CPU time
// used at exit.
#include "floor_scene.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool sphere = false;
long frames = 0, toggles = 0;

// Sets up the program's GL state once the area's context is made.
void OnRealize(GtkGLArea *area, gpointer) {
  gtk_gl_area_make_current(area);
  if (gtk_gl_area_get_error(area) == nullptr)
    floor_scene::SetUp();
}

// Fits the projection to the area's new size.
void OnResize(GtkGLArea *, gint width, gint height, gpointer) {
  floor_scene::SetProjection(width, height);
}

// Draws one frame of the picture.
gboolean OnRender(GtkGLArea *, GdkGLContext *, gpointer) {
  floor_scene::Draw(sphere);
  ++frames;
  return TRUE;
}

// Shows or hides the sphere and asks for one frame.
void OnSphere(GtkMenuItem *, gpointer area) {
  sphere = !sphere;
  ++toggles;
  gtk_gl_area_queue_render(GTK_GL_AREA(area));
}

// Closes the window, as the window manager's close request does.
void OnExit(GtkMenuItem *, gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(window));
}

// Adds a menu titled title to the bar, holding one item that calls activate with data.
void AddMenu(GtkWidget *bar, const char *title, const char *item, GCallback activate,
             gpointer data) {
  GtkWidget *menu = gtk_menu_new();
  GtkWidget *entry = gtk_menu_item_new_with_label(item);
  g_signal_connect(entry, "activate", activate, data);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  GtkWidget *header = gtk_menu_item_new_with_label(title);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(header), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), header);
}

} // namespace

int main(int argc, char **argv) {
  setenv("GDK_GL", "legacy", 0);
  gtk_init(&argc, &argv);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tamsivora");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget *area = gtk_gl_area_new();
  gtk_gl_area_set_has_depth_buffer(GTK_GL_AREA(area), TRUE);
  g_signal_connect(area, "realize", G_CALLBACK(OnRealize), nullptr);
  g_signal_connect(area, "resize", G_CALLBACK(OnResize), nullptr);
  g_signal_connect(area, "render", G_CALLBACK(OnRender), nullptr);

  GtkWidget *bar = gtk_menu_bar_new();
  AddMenu(bar, "File", "Exit", G_CALLBACK(OnExit), window);
  AddMenu(bar, "Edit", "gluSphere()", G_CALLBACK(OnSphere), area);

  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), area, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  // The window's default size leaves the GL area 952×722 below the bar.
  gtk_widget_show_all(box);
  gint barHeight = 0;
  gtk_widget_get_preferred_height(bar, nullptr, &barHeight);
  gtk_window_set_default_size(GTK_WINDOW(window), 952, 722 + barHeight);

  gtk_widget_show(window);
  gtk_main();

  const char *count = getenv("CONTENDER_COUNT_FRAMES");
  if (count != nullptr && strcmp(count, "1") == 0)
    fprintf(stderr, "frames %ld toggles %ld cpu %.3f s\n", frames, toggles,
            floor_scene::CpuSeconds());
  return 1;
}
