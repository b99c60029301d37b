#pragma once
// Quick-entry windows put themselves away on Escape, as such windows do.
typedef struct _GtkWidget GtkWidget;

namespace corvala::shell::gtk {

// From now on Escape, pressed without modifiers anywhere in `window`, hides
// it; the page inside never sees that key.
void hide_on_escape(GtkWidget* window);

}  // namespace corvala::shell::gtk
