/*
 * Answers the framework commands the page calls: product facts, events, window state, the file
 * dialog and opening things with the desktop. FrameworkOps::call picks the operation by its full
 * key. Quick operations answer at once through a reference, while the dialog, reveal and open
 * operations take the shared pointer, because their answer comes from a later GTK or GIO callback.
 * Such a callback owns a heap copy of the pointer, which keeps the Responder alive until then.
 * listen and unlisten maintain the table that emit walks.
 */
#include "gui/shell/framework_ops.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <type_traits>
#include <vector>

#include "gui/commands/path_text.hpp"
#include "gui/shell/glib_util.hpp"
#include "util/json_text.hpp"

namespace corvalen::gui {

namespace {

// Why an argument cannot be used, in the form the page sees for its own commands.
std::string invalid_arg(std::string_view op, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(op) + "`: " + std::string(reason);
}

// Arguments that are not an object, a missing key and a wrong type all come back as nothing, so a
// caller can only give one general message for the three.
std::optional<std::string> string_arg(const nlohmann::json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// An optional program name: absent and null both mean the default handler.
std::optional<std::string> optional_with(const nlohmann::json& args) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find("with");
    if (it == args.end() || it->is_null()) return std::nullopt;
    // A value that is not a text is returned as its JSON text, so 5 becomes "5". Dropping it would
    // make the call look as if no program had been named.
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Event names are kept to the characters the page's listeners use.
bool valid_event_name(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
    }
    return true;
}

// GTK patterns are case-sensitive; "cry" becomes "*.[cC][rR][yY]".
std::string extension_pattern(const std::string& ext) {
    std::string pattern = "*.";
    for (char c : ext) {
        // Only ASCII letters get a pair of cases; "mp3" becomes "*.[mM][pP]3".
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']') {
            // Characters with a meaning in patterns are put in brackets so that they match
            // themselves: "a*" becomes "*.[aA][*]".
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// An optional member of a framework call's object: absent and null give the
// default; any other type is the argument error, naming the key.
using ArgCheck = std::optional<std::string>;

// An empty result means accepted. Absent and null leave the target untouched, so the default is
// whatever the caller put there. A type other than bool is read as a text, which serves both
// std::string and an optional text.
template <class T>
ArgCheck read_optional(const nlohmann::json& object, const char* key, std::string_view op, T& target) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return invalid_arg(op, key, tavrin::invalid_type_message(*it, "a boolean"));
        target = it->get<bool>();
    } else {
        if (!it->is_string()) return invalid_arg(op, key, tavrin::invalid_type_message(*it, "a string"));
        target = it->get<std::string>();
    }
    return std::nullopt;
}

// One entry of the dialog's file type list. The extensions come without the leading dot, which
// extension_pattern adds.
struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// The initial values are what a call without options gets: one file, no preset title or folder, no
// filters.
struct DialogOptions {
    bool multiple = false;
    bool directory = false;
    std::optional<std::string> title;
    std::optional<std::string> default_path;
    std::vector<DialogFilter> filters;
};

// Every option is checked before the dialog is made, so a wrong type is
// refused with nothing shown.
std::expected<DialogOptions, std::string> read_dialog_options(const nlohmann::json& args) {
    constexpr std::string_view op = "open";
    DialogOptions out;
    if (!args.is_object()) return std::unexpected(invalid_arg(op, "options", "expected an object"));
    auto found = args.find("options");
    // No options at all is a valid call and gives the defaults.
    if (found == args.end() || found->is_null()) return out;
    const nlohmann::json& options = *found;
    if (!options.is_object()) return std::unexpected(invalid_arg(op, "options", "expected an object"));
    // The four reads run in the order written before the loop looks at any result. If both
    // multiple and title have a wrong type, the refusal names multiple.
    for (ArgCheck refused :
         {read_optional(options, "multiple", op, out.multiple), read_optional(options, "directory", op, out.directory),
          read_optional(options, "title", op, out.title),
          read_optional(options, "defaultPath", op, out.default_path)}) {
        if (refused) return std::unexpected(*refused);
    }
    auto filters = options.find("filters");
    if (filters == options.end() || filters->is_null()) return out;
    if (!filters->is_array())
        return std::unexpected(invalid_arg(op, "filters", tavrin::invalid_type_message(*filters, "a sequence")));
    for (const auto& f : *filters) {
        if (!f.is_object())
            return std::unexpected(invalid_arg(op, "filters", tavrin::invalid_type_message(f, "struct DialogFilter")));
        DialogFilter filter;
        // The name may be left out and is then empty; a name of the wrong type refuses the whole
        // call, not just this filter.
        if (auto refused = read_optional(f, "name", op, filter.name)) return std::unexpected(*refused);
        if (auto ext = f.find("extensions"); ext != f.end() && !ext->is_null()) {
            if (!ext->is_array())
                return std::unexpected(invalid_arg(op, "extensions", tavrin::invalid_type_message(*ext, "a sequence")));
            for (const auto& e : *ext) {
                if (!e.is_string())
                    return std::unexpected(invalid_arg(op, "extensions", tavrin::invalid_type_message(e, "a string")));
                filter.extensions.push_back(e.get<std::string>());
            }
        }
        out.filters.push_back(std::move(filter));
    }
    return out;
}

// "plugin:window|title" gives "title", and a key without a bar is returned whole. The view points
// into the key, so the key must outlive it.
std::string_view op_name(const std::string& key) {
    const auto bar = key.find('|');
    return bar == std::string::npos ? std::string_view(key) : std::string_view(key).substr(bar + 1);
}

}  // namespace

// Starts the launch and returns; the Responder is answered once the desktop reports back. It does
// not check the address itself, so callers that take one from the page do that first.
void launch_default_handler(const std::string& uri, std::shared_ptr<Responder> responder) {
    // GIO hands its callback a single raw pointer, so the shared pointer travels on the heap. The
    // callback takes it back into a unique_ptr, which frees it on success and on failure alike.
    auto* held = new std::shared_ptr<Responder>(std::move(responder));
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Responder>> r(static_cast<std::shared_ptr<Responder>*>(data));
            GError* raw = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &raw)) {
                (*r)->resolve(nullptr);
            } else {
                GErrorPtr error(raw);
                (*r)->reject(error ? error->message : "The system could not open it");
            }
        },
        held);
}

// Keys are compared whole, apart from the window and webview prefixes. What matches nothing is
// rejected at the end, so the page gets a clear reason and not the general text of an unanswered
// call.
void FrameworkOps::call(const std::string& key, nlohmann::json args, std::shared_ptr<Responder> responder) {
    const AppContext& ctx = host_.context();
    if (key == "plugin:app|version") return responder->resolve(ctx.package_info.version);
    if (key == "plugin:app|name") return responder->resolve(ctx.package_info.name);
    if (key == "plugin:app|identifier") return responder->resolve(ctx.config.identifier);
    if (key == "plugin:app|framework_version") {
        return responder->resolve(std::to_string(webkit_get_major_version()) + "." +
                                  std::to_string(webkit_get_minor_version()) + "." +
                                  std::to_string(webkit_get_micro_version()));
    }
    if (key == "plugin:event|listen") return listen(args, *responder);
    if (key == "plugin:event|unlisten") return unlisten(args, *responder);
    // Both commands are served alike: a target named by emit_to is not read, and the event goes to
    // each listener of that name.
    if (key == "plugin:event|emit" || key == "plugin:event|emit_to") {
        auto event = string_arg(args, "event");
        if (!event || !valid_event_name(*event))
            return responder->reject(invalid_arg(op_name(key), "event", "expected an event name"));
        // args is known to be an object here, because string_arg found the name in it; value()
        // would throw on other types. A missing payload is sent as null.
        emit(*event, args.value("payload", nlohmann::json()));
        return responder->resolve(nullptr);
    }
    // The prefix is dropped later by op_name, so a window and a webview command with the same name
    // after the bar get the same answer.
    if (key.starts_with("plugin:window|") || key.starts_with("plugin:webview|")) {
        return window_query(key, *responder);
    }
    if (key == "plugin:dialog|open") return open_dialog(args, std::move(responder));
    if (key == "plugin:opener|reveal_item_in_dir") return reveal(args, std::move(responder));
    if (key == "plugin:opener|open_url") return open_url(key, args, std::move(responder));
    if (key == "plugin:shell|open") return shell_open(key, args, std::move(responder));
    responder->reject("Command " + key + " is granted but not available in this program");
}

// Sends one script for each listener registered under exactly this name; with none, nothing
// happens. Each message carries the listener's own id, so two listeners of one event receive
// different messages.
void FrameworkOps::emit(std::string_view event, const nlohmann::json& payload) {
    for (const auto& [id, listener] : listeners_) {
        if (listener.event != event) continue;
        const nlohmann::json message{{"event", listener.event}, {"id", id}, {"payload", payload}};
        // Only numbers and JSON text reach the script, never raw page input.
        const std::string script = "window.__CORVALEN__&&window.__CORVALEN__.runCallback(" +
                                   std::to_string(listener.handler) + "," +
                                   message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
        // For handler 7 and listener 1 the call reads
        // runCallback(7,{"event":"x","id":1,"payload":null}). The engine runs the script later and
        // not inside this call, so the page cannot change the listener table during the loop. No
        // callback is given, so a script's result or error is not looked at.
        webkit_web_view_evaluate_javascript(host_.view(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
}

void FrameworkOps::listen(const nlohmann::json& args, Responder& responder) {
    auto event = string_arg(args, "event");
    if (!event || !valid_event_name(*event))
        return responder.reject(invalid_arg("listen", "event", "expected an event name"));
    // The event name was found, so args is an object. The key is tested before it is indexed,
    // because indexing a const object with a missing key is undefined.
    if (!args.contains("handler") || !args["handler"].is_number_integer()) {
        return responder.reject(invalid_arg("listen", "handler", "expected a callback number"));
    }
    // The number, not the event name, identifies a listener. Two registrations for one event are
    // kept apart, and each can be removed alone.
    const std::uint32_t id = next_listener_++;
    listeners_[id] = Listener{*event, args["handler"].get<std::int64_t>()};
    responder.resolve(id);
}

void FrameworkOps::unlisten(const nlohmann::json& args, Responder& responder) {
    // Only a non-negative integer passes; -1, 1.5 and "1" are refused.
    if (!args.is_object() || !args.contains("eventId") || !args["eventId"].is_number_unsigned()) {
        return responder.reject(invalid_arg("unlisten", "eventId", "expected a listener number"));
    }
    // A number that is not registered erases nothing and still resolves, so removing a listener
    // twice does no harm.
    listeners_.erase(args["eventId"].get<std::uint32_t>());
    responder.resolve(nullptr);
}

// Answers read-only questions about the one window. Most state is asked from GTK at the time of
// the call; some fixed properties come from the window settings.
void FrameworkOps::window_query(const std::string& key, Responder& responder) {
    const std::string_view op = op_name(key);
    GtkWindow* win = host_.window();
    GtkWidget* widget = GTK_WIDGET(win);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // There is no GDK window until the widget is realized. The state is then empty, so minimized,
    // fullscreen and always-on-top all read as false.
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    const int scale = gtk_widget_get_scale_factor(widget);
    // Converts logical units to device pixels: 800 by 750 at scale 2 is reported as 1600 by 1500.
    const auto size = [scale](int w, int h) { return nlohmann::json{{"width", w * scale}, {"height", h * scale}}; };
    const WindowSettings& ws = host_.context().config.windows.front();
    // GTK returns null for a window without a title, which must not reach the text conversion.
    if (op == "title") return responder.resolve(gtk_window_get_title(win) ? gtk_window_get_title(win) : "");
    // A fixed window is held by size hints, not by GTK's own flag (see main_window.cpp).
    if (op == "is_resizable") return responder.resolve(ws.resizable);
    if (op == "is_visible") return responder.resolve(static_cast<bool>(gtk_widget_get_visible(widget)));
    if (op == "is_focused") return responder.resolve(static_cast<bool>(gtk_window_is_active(win)));
    if (op == "is_decorated") return responder.resolve(static_cast<bool>(gtk_window_get_decorated(win)));
    if (op == "is_enabled") return responder.resolve(static_cast<bool>(gtk_widget_is_sensitive(widget)));
    if (op == "is_maximized") return responder.resolve(static_cast<bool>(gtk_window_is_maximized(win)));
    if (op == "is_minimized") return responder.resolve((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    if (op == "is_fullscreen") return responder.resolve((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    if (op == "is_always_on_top") return responder.resolve((state & GDK_WINDOW_STATE_ABOVE) != 0);
    // Taken from the settings, like is_resizable, so these two do not change while the program
    // runs.
    if (op == "is_maximizable") return responder.resolve(ws.maximizable);
    if (op == "is_minimizable") return responder.resolve(ws.minimizable);
    if (op == "is_closable") return responder.resolve(static_cast<bool>(gtk_window_get_deletable(win)));
    if (op == "scale_factor") return responder.resolve(static_cast<double>(scale));
    // There is one window with one web view, and the view goes by the window's label in the list
    // below.
    if (op == "get_all_windows") return responder.resolve(nlohmann::json::array({ws.label}));
    if (op == "get_all_webviews") {
        return responder.resolve(nlohmann::json::array({{{"windowLabel", ws.label}, {"label", ws.label}}}));
    }
    if (op == "inner_size" || op == "webview_size") {
        GtkWidget* view = GTK_WIDGET(host_.view());
        return responder.resolve(size(gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view)));
    }
    if (op == "outer_size") {
        GdkRectangle frame{};
        if (gdk) gdk_window_get_frame_extents(gdk, &frame);
        return responder.resolve(nlohmann::json{{"width", frame.width}, {"height", frame.height}});
    }
    if (op == "outer_position" || op == "inner_position") {
        int x = 0, y = 0;
        gtk_window_get_position(win, &x, &y);
        return responder.resolve(nlohmann::json{{"x", x * scale}, {"y", y * scale}});
    }
    if (op == "webview_position") return responder.resolve(nlohmann::json{{"x", 0}, {"y", 0}});
    responder.reject("Command " + key + " is granted but not available in this program");
}

// Shows the desktop's file chooser and returns without waiting. The page's call stays open until
// the response handler answers it: null for a cancelled dialog, otherwise the chosen paths
// together with any refused names.
void FrameworkOps::open_dialog(const nlohmann::json& args, std::shared_ptr<Responder> responder) {
    auto read = read_dialog_options(args);
    if (!read) return responder->reject(read.error());
    const DialogOptions& options = *read;
    // Title and buttons from the toolkit's own translations, in the desktop's
    // language, unless the page names a title. The toolkit's file-choosing
    // title serves folders too, as its own chooser button has it.
    const char* gtk = "gtk30";
    const std::string title = options.title.value_or(g_dgettext(gtk, "Select a File"));
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), host_.window(),
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        g_dgettext(gtk, "_Open"), g_dgettext(gtk, "_Cancel"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple ? TRUE : FALSE);
    // Keeps the choice to files with a local path, as the answer is made of file names and not of
    // addresses.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const auto& f : options.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        // A lone "*" is used as it stands. Through extension_pattern it would become "*.[*]",
        // which matches only names that end in a dot and a star.
        for (const auto& text : f.extensions)
            gtk_file_filter_add_pattern(filter, text == "*" ? "*" : extension_pattern(text).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating ref
    }
    if (const auto& start = options.default_path) {
        std::error_code ec;
        // An existing folder becomes the starting folder; anything else is handed over as a file
        // name to preselect. The error code form returns false for an unreadable path and does not
        // throw.
        if (std::filesystem::is_directory(*start, ec)) {
            gtk_file_chooser_set_current_folder(chooser, start->c_str());
        } else {
            gtk_file_chooser_set_filename(chooser, start->c_str());
        }
    }
    // This copy belongs to the signal connection: the function passed after it deletes the copy
    // when the connection goes away, so it is freed even if no response ever comes.
    auto* held = new std::shared_ptr<Responder>(std::move(responder));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
            auto& r = *static_cast<std::shared_ptr<Responder>*>(data);
            GtkFileChooser* c = GTK_FILE_CHOOSER(d);
            // Cancelling is an ordinary outcome, so the page gets null and no rejection. Closing
            // the dialog ends here too.
            if (response != GTK_RESPONSE_ACCEPT) {
                r->resolve(nullptr);
            } else {
                // A name that is not UTF-8 is refused here, with its shown form.
                std::vector<std::string> chosen;
                GSList* files = gtk_file_chooser_get_filenames(c);
                // The names are copied before the list and its strings are freed.
                for (GSList* l = files; l; l = l->next) chosen.emplace_back(static_cast<const char*>(l->data));
                g_slist_free_full(files, g_free);
                PagePaths split = page_paths(std::move(chosen));
                // Stays null if a single choice was refused; the page then learns the reason from
                // the refused names alone. With multiple choice it is a list, even for one file.
                nlohmann::json usable;
                if (gtk_file_chooser_get_select_multiple(c))
                    usable = split.usable;
                else if (!split.usable.empty())
                    usable = split.usable.front();
                r->resolve(page_paths_reply(std::move(usable), split.refused));
            }
            // Releases the reference taken when the dialog was made. The answer has to be given
            // before this, since the holder behind r may go with the dialog.
            g_object_unref(d);
        }),
        held, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Responder>*>(data); }, GConnectFlags{});
    // Blocks input to the main window while the chooser is open.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Shows files in the desktop's file manager. It is all or nothing: one missing path refuses the
// call before anything is opened.
void FrameworkOps::reveal(const nlohmann::json& args, std::shared_ptr<Responder> responder) {
    std::vector<std::string> paths;
    // A missing or wrongly shaped list is not reported here; it leaves paths empty and meets the
    // same refusal as an empty list.
    if (args.is_object() && args.contains("paths") && args["paths"].is_array()) {
        for (const auto& p : args["paths"]) {
            if (!p.is_string())
                return responder->reject(
                    invalid_arg("reveal_item_in_dir", "paths", tavrin::invalid_type_message(p, "a string")));
            paths.push_back(p.get<std::string>());
        }
    }
    if (paths.empty()) return responder->reject(invalid_arg("reveal_item_in_dir", "paths", "expected a list of paths"));
    // The builder owns memory until g_variant_new takes it over, so each return before that has to
    // clear it.
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    std::string folder;
    for (const auto& p : paths) {
        std::error_code ec;
        // g_filename_to_uri accepts absolute paths only. A relative path is taken from the current
        // working directory.
        const auto absolute = std::filesystem::absolute(p, ec);
        if (ec || !std::filesystem::exists(absolute, ec)) {
            g_variant_builder_clear(&uris);
            return responder->reject("No such file or folder: " + p);
        }
        GCharPtr uri(g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
        if (!uri) {
            g_variant_builder_clear(&uris);
            return responder->reject("No such file or folder: " + p);
        }
        g_variant_builder_add(&uris, "s", uri.get());
        if (folder.empty()) {
            GCharPtr parent(g_filename_to_uri(absolute.parent_path().c_str(), nullptr, nullptr));
            folder = parent ? parent.get() : "";
        }
    }
    // Waits for the session bus and gives null when there is none, in which case the folder is
    // opened directly.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    struct Call {
        std::shared_ptr<Responder> responder;
        std::string folder;
    };
    auto* call = new Call{std::move(responder), folder};
    if (!bus) {
        g_variant_builder_clear(&uris);
        // Frees the record on return. The launch gets its own copy of the shared pointer, so the
        // Responder lives on until the desktop answers.
        std::unique_ptr<Call> owned(call);
        return launch_default_handler(owned->folder, owned->responder);
    }
    // The desktop's file manager shows the item selected; without one, the folder opens.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> c(static_cast<Call*>(data));
            GError* raw = nullptr;
            // Fails if no file manager offers this service or if it takes longer than the 5000
            // milliseconds allowed above. Either way there is no reply, the error is freed unread,
            // and the folder is opened instead.
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
            GErrorPtr error(raw);
            if (reply) {
                g_variant_unref(reply);
                return c->responder->resolve(nullptr);
            }
            launch_default_handler(c->folder, c->responder);
        },
        call);
    // The pending call holds its own reference to the connection, so this one can be dropped at
    // once.
    g_object_unref(bus);
}

// Opens an address only after check_open_url has agreed, judged by the grant's "opener" scope. A
// text returned by the check is the refusal and goes to the page as it is.
void FrameworkOps::open_url(const std::string& key, const nlohmann::json& args, std::shared_ptr<Responder> responder) {
    auto url = string_arg(args, "url");
    if (!url) return responder->reject(invalid_arg(op_name(key), "url", "expected a string"));
    const auto& scopes = host_.context().grant->global_scopes;
    const auto it = scopes.find("opener");
    // Used when the grant has no "opener" entry: the check still runs, with an empty scope.
    // Static, so the reference passed on refers to a lasting object.
    static const Scope kEmpty;
    if (auto refusal = check_open_url(it == scopes.end() ? kEmpty : it->second, *url, optional_with(args))) {
        return responder->reject(*refusal);
    }
    launch_default_handler(*url, std::move(responder));
}

// The path is judged before the program name, so a call with both wrong is refused for its path. A
// null program name counts as none.
void FrameworkOps::shell_open(const std::string& key, const nlohmann::json& args,
                              std::shared_ptr<Responder> responder) {
    auto path = string_arg(args, "path");
    if (!path) return responder->reject(invalid_arg(op_name(key), "path", "expected a string"));
    if (auto refusal = check_shell_open(*path)) return responder->reject(*refusal);
    // Only the system's default handler: a named program would start an arbitrary process.
    if (auto with = optional_with(args))
        return responder->reject("Opening with a named program is not allowed: " + *with);
    // Both checks have passed here, and the answer now depends on whether the desktop could launch
    // a handler.
    launch_default_handler(*path, std::move(responder));
}

}  // namespace corvalen::gui
