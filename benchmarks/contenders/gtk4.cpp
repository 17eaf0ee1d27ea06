// The program written with GTK 4, a benchmark contender: a GtkApplication whose window holds a
// GtkPopoverMenuBar, made from a menu model with File ▸ Exit and Edit ▸ gluSphere(), above a
// GtkGLArea that draws the program's picture (floor_scene.h).
// It sets GDK_DEBUG=gl-legacy (unless GDK_DEBUG is set already) for a compatibility profile, in
// which the fixed-function sphere shows. GtkApplication joins the session bus: on X11 with none
// it starts one through dbus-launch; on Wayland with none it warns "Unable to acquire session
// bus" on stderr, so there it needs the session bus every desktop has (DBUS_SESSION_BUS_ADDRESS,
// e.g. run under dbus-run-session).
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
void OnSphere(GSimpleAction *, GVariant *, gpointer area) {
  sphere = !sphere;
  ++toggles;
  gtk_gl_area_queue_render(GTK_GL_AREA(area));
}

// Closes the window, as the window manager's close request does.
void OnExit(GSimpleAction *, GVariant *, gpointer window) {
  gtk_window_destroy(GTK_WINDOW(window));
}

// Adds a submenu titled title to the model, holding one item for action.
void AddMenu(GMenu *model, const char *title, const char *item, const char *action) {
  GMenu *menu = g_menu_new();
  g_menu_append(menu, item, action);
  g_menu_append_submenu(model, title, G_MENU_MODEL(menu));
  g_object_unref(menu);
}

// Makes the window with its bar and GL area, and the actions its menus call.
void OnActivate(GtkApplication *application, gpointer) {
  GtkWidget *window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), "Tamsivora");

  GtkWidget *area = gtk_gl_area_new();
  gtk_gl_area_set_has_depth_buffer(GTK_GL_AREA(area), TRUE);
  gtk_widget_set_vexpand(area, TRUE);
  g_signal_connect(area, "realize", G_CALLBACK(OnRealize), nullptr);
  g_signal_connect(area, "resize", G_CALLBACK(OnResize), nullptr);
  g_signal_connect(area, "render", G_CALLBACK(OnRender), nullptr);

  const GActionEntry windowActions[] = {
      {"exit", OnExit, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(window), windowActions, 1, window);
  const GActionEntry areaActions[] = {
      {"sphere", OnSphere, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(window), areaActions, 1, area);

  GMenu *model = g_menu_new();
  AddMenu(model, "File", "Exit", "win.exit");
  AddMenu(model, "Edit", "gluSphere()", "win.sphere");
  GtkWidget *bar = gtk_popover_menu_bar_new_from_model(G_MENU_MODEL(model));
  g_object_unref(model);

  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(box), bar);
  gtk_box_append(GTK_BOX(box), area);
  gtk_window_set_child(GTK_WINDOW(window), box);

  // The window's default size leaves the GL area 952×722 below the bar.
  int barHeight = 0;
  gtk_widget_measure(bar, GTK_ORIENTATION_VERTICAL, -1, nullptr, &barHeight, nullptr, nullptr);
  gtk_window_set_default_size(GTK_WINDOW(window), 952, 722 + barHeight);

  gtk_window_present(GTK_WINDOW(window));
}

} // namespace

int main(int argc, char **argv) {
  setenv("GDK_DEBUG", "gl-legacy", 0);
  GtkApplication *application =
      gtk_application_new("org.tamsivora.Gtk4Contender", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application, "activate", G_CALLBACK(OnActivate), nullptr);
  g_application_run(G_APPLICATION(application), argc, argv);
  g_object_unref(application);

  const char *count = getenv("CONTENDER_COUNT_FRAMES");
  if (count != nullptr && strcmp(count, "1") == 0)
    fprintf(stderr, "frames %ld toggles %ld cpu %.3f s\n", frames, toggles,
            floor_scene::CpuSeconds());
  return 1;
}
