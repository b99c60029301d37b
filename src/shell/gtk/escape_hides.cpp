#include "shell/gtk/escape_hides.hpp"

#include <gtk/gtk.h>

namespace corvala::shell::gtk {

namespace {

// Runs before the window hands the key to the focused web view.
gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer) {
  if (event->keyval != GDK_KEY_Escape || (event->state & gtk_accelerator_get_default_mod_mask()) != 0) return FALSE;
  gtk_widget_hide(window);
  return TRUE;
}

}  // namespace

void hide_on_escape(GtkWidget* window) { g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr); }

}  // namespace corvala::shell::gtk
