#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "gui/shell/window_host.hpp"

namespace corvalen::gui {

inline constexpr std::string_view kDragEnterEvent = "corvalen://drag-enter";
inline constexpr std::string_view kDragOverEvent = "corvalen://drag-over";
inline constexpr std::string_view kDragDropEvent = "corvalen://drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "corvalen://drag-leave";

// Takes file drags over the web view away from the engine (which would load a
// dropped file in place of the page) and reports them as window events.
class DropTarget {
public:
    explicit DropTarget(WindowHost& host);
    ~DropTarget();
    DropTarget(const DropTarget&) = delete;
    DropTarget& operator=(const DropTarget&) = delete;

private:
    static gboolean on_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
    static void on_leave(GtkWidget*, GdkDragContext*, guint time, gpointer self);
    static gboolean on_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint time, gpointer self);
    static void on_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData*, guint info, guint time,
                        gpointer self);

    WindowHost& host_;
    bool inside_ = false;
    bool enter_pending_ = false;
    bool drop_pending_ = false;
    int x_ = 0, y_ = 0;
    guint leave_source_ = 0;
};

// Local paths of a text/uri-list selection; entries that are not local files are skipped.
std::vector<std::string> paths_from_uris(char** uris);

}  // namespace corvalen::gui
