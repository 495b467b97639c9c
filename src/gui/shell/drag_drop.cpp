/*
 * Turns file drags over the web view into enter, over, drop and leave events for the page. The
 * first motion asks for the file list, and on_data sends the enter event when the list arrives;
 * later motions send over events. A drop asks for the list again, and on_data then sends the drop
 * event. The pending flags tell on_data which request it is serving.
 */
#include "gui/shell/drag_drop.hpp"

#include "gui/commands/path_text.hpp"
#include "gui/shell/glib_util.hpp"

namespace corvalen::gui {

namespace {

// Multiplies GTK's logical units by the scale factor: the point 10, 20 at scale 2 is reported as
// 20, 40.
nlohmann::json position(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

GdkAtom uri_list_target() { return gdk_atom_intern_static_string("text/uri-list"); }

}  // namespace

// A null list, as GTK gives for a selection without URIs, yields no paths.
std::vector<std::string> paths_from_uris(char** uris) {
    std::vector<std::string> paths;
    for (char** u = uris; u && *u; ++u) {
        GCharPtr path(g_filename_from_uri(*u, nullptr, nullptr));
        if (path) paths.emplace_back(path.get());
    }
    return paths;
}

DropTarget::DropTarget(WindowHost& host) : host_(host) {
    GtkWidget* view = GTK_WIDGET(host_.view());
    // Connected handlers run before the engine's own and stop it.
    g_signal_connect(view, "drag-motion", G_CALLBACK(&DropTarget::on_motion), this);
    g_signal_connect(view, "drag-leave", G_CALLBACK(&DropTarget::on_leave), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(&DropTarget::on_drop), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(&DropTarget::on_data), this);
}

// The idle source and the handlers both hold a raw pointer to this object, so both must go before
// it does. The view must still exist at this point.
DropTarget::~DropTarget() {
    if (leave_source_) g_source_remove(leave_source_);
    g_signal_handlers_disconnect_by_data(host_.view(), this);
}

gboolean DropTarget::on_motion(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time, gpointer p) {
    auto* self = static_cast<DropTarget*>(p);
    self->x_ = x, self->y_ = y;
    // A new motion shows that the drag is still here, so a leave waiting to be sent is cancelled.
    if (self->leave_source_) {
        g_source_remove(self->leave_source_);
        self->leave_source_ = 0;
    }
    if (!self->inside_) {
        // The enter event carries the paths, which come with the data.
        self->inside_ = true;
        self->enter_pending_ = true;
        gtk_drag_get_data(widget, drag, uri_list_target(), time);
    } else {
        self->host_.emit(kDragOverEvent, {{"position", position(x, y, gtk_widget_get_scale_factor(widget))}});
    }
    // Returning TRUE takes over the answer to the drag source, so the status has to be given on
    // each motion.
    gdk_drag_status(drag, GDK_ACTION_COPY, time);
    return TRUE;
}

void DropTarget::on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer p) {
    g_signal_stop_emission_by_name(widget, "drag-leave");
    auto* self = static_cast<DropTarget*>(p);
    // GTK also sends a leave just before a drop; wait a turn of the loop so a
    // drop can cancel it.
    if (!self->inside_ || self->leave_source_) return;
    self->leave_source_ = g_idle_add(
        [](gpointer q) -> gboolean {
            auto* target = static_cast<DropTarget*>(q);
            // The source ends with this call. Clearing its id first keeps the other methods from
            // removing a source that no longer exists.
            target->leave_source_ = 0;
            target->inside_ = false;
            target->enter_pending_ = false;
            target->host_.emit(kDragLeaveEvent, nullptr);
            return G_SOURCE_REMOVE;
        },
        self);
}

gboolean DropTarget::on_drop(GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time, gpointer p) {
    auto* self = static_cast<DropTarget*>(p);
    if (self->leave_source_) {
        g_source_remove(self->leave_source_);
        self->leave_source_ = 0;
    }
    self->x_ = x, self->y_ = y;
    self->drop_pending_ = true;
    gtk_drag_get_data(widget, drag, uri_list_target(), time);
    return TRUE;
}

void DropTarget::on_data(GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint, guint time,
                         gpointer p) {
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    auto* self = static_cast<DropTarget*>(p);
    char** uris = gtk_selection_data_get_uris(data);
    // A name that is not UTF-8 is refused here, with its shown form.
    const PagePaths split = page_paths(paths_from_uris(uris));
    const auto& paths = split.usable;
    g_strfreev(uris);
    const int scale = gtk_widget_get_scale_factor(widget);
    // The drop is tested first. If the enter data is still outstanding when the drop comes, the
    // first list to arrive serves the drop and clears both flags, and the second one is ignored.
    if (self->drop_pending_) {
        self->drop_pending_ = false;
        self->enter_pending_ = false;
        self->inside_ = false;
        nlohmann::json event = {{"paths", paths}, {"position", position(self->x_, self->y_, scale)}};
        if (!split.refused.empty()) event["refused"] = split.refused;
        self->host_.emit(kDragDropEvent, event);
        // Success is reported only if a path was usable. The FALSE tells the source not to delete
        // its files, since this is a copy.
        gtk_drag_finish(drag, !paths.empty(), FALSE, time);
    } else if (self->enter_pending_) {
        self->enter_pending_ = false;
        self->host_.emit(kDragEnterEvent, {{"paths", paths}, {"position", position(self->x_, self->y_, scale)}});
    }
}

}  // namespace corvalen::gui
