/*
 * A small drag source for the end-to-end suite: a window at a fixed place
 * on the screen whose whole area starts a drag carrying the files named on
 * the command line as a text/uri-list, the way a file manager offers them.
 *
 * Usage: dragsource X Y PATH...
 * Prints "ready" once the window is mapped and "drag-end" when a drag ends,
 * then exits.
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static char **uris;

static void on_data_get(GtkWidget *w, GdkDragContext *ctx, GtkSelectionData *data, guint info,
                        guint time, gpointer user) {
  (void)w; (void)ctx; (void)info; (void)time; (void)user;
  gtk_selection_data_set_uris(data, uris);
}

static void on_drag_end(GtkWidget *w, GdkDragContext *ctx, gpointer user) {
  (void)w; (void)ctx; (void)user;
  printf("drag-end\n");
  fflush(stdout);
  gtk_main_quit();
}

static gboolean on_mapped(GtkWidget *w, GdkEvent *e, gpointer user) {
  (void)w; (void)e; (void)user;
  printf("ready\n");
  fflush(stdout);
  return FALSE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    fprintf(stderr, "usage: dragsource X Y PATH...\n");
    return 2;
  }
  int x = atoi(argv[1]), y = atoi(argv[2]);
  int n = argc - 3;
  uris = g_new0(char *, n + 1);
  for (int i = 0; i < n; i++) {
    GError *err = NULL;
    uris[i] = g_filename_to_uri(argv[i + 3], NULL, &err);
    if (!uris[i]) {
      fprintf(stderr, "dragsource: %s\n", err->message);
      return 2;
    }
  }

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "tovalin-e2e-dragsource");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 160);
  gtk_window_move(GTK_WINDOW(window), x, y);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget *box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
  gtk_container_add(GTK_CONTAINER(window), box);

  GtkTargetEntry target = {(gchar *)"text/uri-list", 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), NULL);
  g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
  gtk_widget_add_events(window, GDK_STRUCTURE_MASK);

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
