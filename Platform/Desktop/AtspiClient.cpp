#include "Platform/Desktop/AtspiClient.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include <atspi/atspi.h>
#include <gio/gio.h>

namespace quill::desktop {

namespace {

struct ErrorSlot {
    GError* error = nullptr;
    ~ErrorSlot() {
        if (error) g_error_free(error);
    }
    GError** operator&() { return &error; }
    bool failed() const { return error != nullptr; }
};

std::optional<std::string> takeString(gchar* text) {
    if (!text) return std::nullopt;
    std::string out(text);
    g_free(text);
    return out;
}

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
    if (text && text->empty()) return std::nullopt;
    return text;
}

bool hasState(AtspiAccessible* object, AtspiStateType state) {
    atspi_accessible_clear_cache(object);
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    if (!states) return false;
    bool has = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return has;
}

// The first focused object under `root`, depth first; a bounded walk keeps a huge tree from stalling.
AtspiAccessible* findFocused(AtspiAccessible* root, int& budget) {
    if (budget-- <= 0) return nullptr;
    if (hasState(root, ATSPI_STATE_FOCUSED)) return static_cast<AtspiAccessible*>(g_object_ref(root));
    ErrorSlot error;
    int count = atspi_accessible_get_child_count(root, &error);
    for (int i = 0; i < count && budget > 0; ++i) {
        ErrorSlot childError;
        AtspiAccessible* child = atspi_accessible_get_child_at_index(root, i, &childError);
        if (!child) continue;
        AtspiAccessible* found = findFocused(child, budget);
        g_object_unref(child);
        if (found) return found;
    }
    return nullptr;
}

constexpr int kWalkBudget = 4000;

// The focused object under `root` through its Collection interface (one call), where the toolkit has one.
std::optional<AtspiAccessible*> collectionFocused(AtspiAccessible* root) {
    AtspiCollection* collection = atspi_accessible_get_collection_iface(root);
    if (!collection) return std::nullopt;
    GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    AtspiStateType focused = ATSPI_STATE_FOCUSED;
    g_array_append_val(wanted, focused);
    AtspiStateSet* states = atspi_state_set_new(wanted);
    g_array_free(wanted, TRUE);
    AtspiMatchRule* rule = atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                                nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
                                                ATSPI_Collection_MATCH_ALL, FALSE);
    ErrorSlot error;
    GArray* matches = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
    g_object_unref(rule);
    g_object_unref(states);
    g_object_unref(collection);
    if (!matches) return std::nullopt; // the call failed: walk the tree instead
    AtspiAccessible* found = nullptr;
    if (matches->len > 0) found = static_cast<AtspiAccessible*>(g_object_ref(g_array_index(matches, AtspiAccessible*, 0)));
    for (guint i = 0; i < matches->len; ++i) g_object_unref(g_array_index(matches, AtspiAccessible*, i));
    g_array_free(matches, TRUE);
    return found;
}

// The focused object under `root`: a Collection query, else a bounded walk.
AtspiAccessible* focusedUnder(AtspiAccessible* root) {
    if (auto found = collectionFocused(root)) return *found;
    int budget = kWalkBudget;
    return findFocused(root, budget);
}

} // namespace

struct AtspiClient::Impl {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    std::atomic<bool> stopped{false};
    // Touched on the AT-SPI thread only.
    AtspiAccessible* lastFocus = nullptr;
    std::map<std::string, OffsetUnit> units;
    bool ready = false;

    static void onFocus(AtspiEvent* event, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (event->detail1 == 1 && event->source) {
            if (self->lastFocus) g_object_unref(self->lastFocus);
            self->lastFocus = static_cast<AtspiAccessible*>(g_object_ref(event->source));
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    // Later work stays queued and is never run nor freed: the process is ending.
    void stop() {
        if (stopped.exchange(true)) return;
        // Quit from inside the loop: a quit before the loop has started running would be lost.
        GSource* quit = g_idle_source_new();
        g_source_set_priority(quit, G_PRIORITY_HIGH);
        g_source_set_callback(
            quit,
            [](gpointer data) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop, nullptr);
        g_source_attach(quit, context);
        g_source_unref(quit);
        if (!thread.joinable()) return;
        if (thread.get_id() == std::this_thread::get_id()) thread.detach(); // exit called from its own work
        else thread.join();
    }

    void start() {
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        std::atomic<bool> started{false};
        thread = std::thread([this, &started] {
            g_main_context_push_thread_default(context);
            // Without a reachable accessibility bus the library's later calls abort the process: the
            // client then stays unready and answers none.
            ready = atspi_init() >= 0 && atspi_get_a11y_bus() != nullptr;
            if (ready) {
                atspi_set_main_context(context);
                AtspiEventListener* listener = atspi_event_listener_new(&Impl::onFocus, this, nullptr);
                ErrorSlot error;
                atspi_event_listener_register(listener, "object:state-changed:focused", &error);
            }
            started = true;
            started.notify_all();
            g_main_loop_run(loop);
        });
        started.wait(false);
    }

    // Text offsets count UTF-16 units in Qt's bridge and code points in the others.
    OffsetUnit unitOf(AtspiAccessible* object) {
        auto* app = ATSPI_OBJECT(object)->app;
        std::string bus = app && app->bus_name ? app->bus_name : "";
        auto found = units.find(bus);
        if (found != units.end()) return found->second;
        ErrorSlot error;
        auto toolkit = takeString(atspi_accessible_get_toolkit_name(object, &error));
        auto unit = toolkit && *toolkit == "Qt" ? OffsetUnit::utf16 : OffsetUnit::codePoint;
        units[bus] = unit;
        return unit;
    }

    AtspiHandle wrap(AtspiAccessible* object) {
        if (!object) return nullptr;
        auto* base = ATSPI_OBJECT(object);
        std::string bus = base->app && base->app->bus_name ? base->app->bus_name : "";
        std::string path = base->path ? base->path : "";
        return AtspiHandle(new AtspiNode(object, std::move(bus), std::move(path)));
    }

    // The frames of every application that are active, with their application.
    template <typename Visit>
    void forEachActiveFrame(Visit visit) {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop) return;
        ErrorSlot error;
        int apps = atspi_accessible_get_child_count(desktop, &error);
        for (int a = 0; a < apps; ++a) {
            ErrorSlot appError;
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, a, &appError);
            if (!app) continue;
            ErrorSlot countError;
            int frames = atspi_accessible_get_child_count(app, &countError);
            bool stop = false;
            for (int f = 0; f < frames && !stop; ++f) {
                ErrorSlot frameError;
                AtspiAccessible* frame = atspi_accessible_get_child_at_index(app, f, &frameError);
                if (!frame) continue;
                if (hasState(frame, ATSPI_STATE_ACTIVE)) stop = visit(app, frame);
                g_object_unref(frame);
            }
            g_object_unref(app);
            if (stop) break;
        }
        g_object_unref(desktop);
    }

    int32_t pidOf(AtspiAccessible* object) {
        ErrorSlot error;
        guint pid = atspi_accessible_get_process_id(object, &error);
        return error.failed() ? 0 : static_cast<int32_t>(pid);
    }

    AtspiAccessible* focused() {
        if (lastFocus && hasState(lastFocus, ATSPI_STATE_FOCUSED))
            return static_cast<AtspiAccessible*>(g_object_ref(lastFocus));
        AtspiAccessible* found = nullptr;
        forEachActiveFrame([&](AtspiAccessible*, AtspiAccessible* frame) {
            found = focusedUnder(frame);
            return found != nullptr;
        });
        return found;
    }

    std::optional<std::string> text(AtspiAccessible* object) {
        AtspiText* text = atspi_accessible_get_text_iface(object);
        if (!text) return std::nullopt;
        ErrorSlot countError, textError;
        gint count = atspi_text_get_character_count(text, &countError);
        auto value = countError.failed() ? std::nullopt : takeString(atspi_text_get_text(text, 0, count, &textError));
        g_object_unref(text);
        if (textError.failed()) return std::nullopt;
        return value;
    }

    // The first selection, else the caret, in the toolkit's unit.
    std::optional<std::pair<int, int>> rawSelection(AtspiAccessible* object) {
        AtspiText* text = atspi_accessible_get_text_iface(object);
        if (!text) return std::nullopt;
        std::optional<std::pair<int, int>> range;
        ErrorSlot countError;
        if (atspi_text_get_n_selections(text, &countError) > 0) {
            ErrorSlot error;
            if (AtspiRange* r = atspi_text_get_selection(text, 0, &error)) {
                range = std::make_pair(std::min(r->start_offset, r->end_offset), std::max(r->start_offset, r->end_offset));
                g_free(r);
            }
        }
        if (!range) {
            ErrorSlot error;
            gint caret = atspi_text_get_caret_offset(text, &error);
            if (!error.failed() && caret >= 0) range = std::make_pair(caret, caret);
        }
        g_object_unref(text);
        return range;
    }
};

AtspiNode::AtspiNode(void* accessible, std::string busName, std::string path)
    : accessible_(accessible), busName_(std::move(busName)), path_(std::move(path)) {}

AtspiNode::~AtspiNode() {
    void* object = accessible_;
    AtspiClient::shared().post([object] { g_object_unref(object); });
}

AtspiClient& AtspiClient::shared() {
    // Never destroyed: objects may be released while the process exits. Its thread ends before the
    // pool does, as answers it hands back land on the pool's strands.
    static AtspiClient* client = [] {
        auto* made = new AtspiClient();
        beforeCooperativePoolEnds([made] { made->impl_->stop(); });
        return made;
    }();
    return *client;
}

AtspiClient::AtspiClient() : impl_(std::make_unique<Impl>()) { impl_->start(); }

AtspiClient::~AtspiClient() { impl_->stop(); }

void AtspiClient::post(UniqueFunction<void()> work) {
    auto* heap = new UniqueFunction<void()>(std::move(work));
    // A source of the thread's context, never run in the caller's thread (invoking could, once the
    // loop has stopped).
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<UniqueFunction<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<UniqueFunction<void()>*>(data); });
    g_source_attach(source, impl_->context);
    g_source_unref(source);
}

static AtspiAccessible* accessibleOf(const AtspiNode& object) { return static_cast<AtspiAccessible*>(object.native()); }

asio::awaitable<AtspiHandle> AtspiClient::focusedObject() {
    auto* impl = impl_.get();
    co_return co_await run([impl]() -> AtspiHandle {
        if (!impl->ready) return nullptr;
        return impl->wrap(impl->focused());
    });
}

asio::awaitable<std::optional<AtspiClient::ActiveApplication>> AtspiClient::activeApplication() {
    auto* impl = impl_.get();
    co_return co_await run([impl]() -> std::optional<ActiveApplication> {
        if (!impl->ready) return std::nullopt;
        std::optional<ActiveApplication> result;
        impl->forEachActiveFrame([&](AtspiAccessible* app, AtspiAccessible* frame) {
            ErrorSlot appNameError, frameNameError;
            result = ActiveApplication{impl->pidOf(app), impl->wrap(focusedUnder(frame)),
                                       nonEmpty(takeString(atspi_accessible_get_name(app, &appNameError))),
                                       nonEmpty(takeString(atspi_accessible_get_name(frame, &frameNameError)))};
            return true;
        });
        return result;
    });
}

asio::awaitable<AtspiHandle> AtspiClient::focusedObjectOfProcess(int32_t pid) {
    auto* impl = impl_.get();
    co_return co_await run([impl, pid]() -> AtspiHandle {
        if (!impl->ready || pid < 1) return nullptr;
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop) return nullptr;
        AtspiAccessible* found = nullptr;
        ErrorSlot error;
        int apps = atspi_accessible_get_child_count(desktop, &error);
        for (int a = 0; a < apps && !found; ++a) {
            ErrorSlot appError;
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, a, &appError);
            if (!app) continue;
            if (impl->pidOf(app) == pid) found = focusedUnder(app);
            g_object_unref(app);
        }
        g_object_unref(desktop);
        return impl->wrap(found);
    });
}

asio::awaitable<AtspiDescription> AtspiClient::describe(AtspiHandle object) {
    auto* impl = impl_.get();
    auto body = [impl, object]() {
        auto* a = accessibleOf(*object);
        AtspiDescription d;
        d.pid = impl->pidOf(a);
        ErrorSlot roleError, idError, nameError, descriptionError, attributesError;
        d.roleName = nonEmpty(takeString(atspi_accessible_get_role_name(a, &roleError)));
        d.accessibleId = nonEmpty(takeString(atspi_accessible_get_accessible_id(a, &idError)));
        d.name = takeString(atspi_accessible_get_name(a, &nameError));
        d.description = takeString(atspi_accessible_get_description(a, &descriptionError));
        if (GHashTable* attributes = atspi_accessible_get_attributes(a, &attributesError)) {
            if (auto* roles = static_cast<const char*>(g_hash_table_lookup(attributes, "xml-roles")))
                d.xmlRoles = std::string(roles);
            g_hash_table_unref(attributes);
        }
        return d;
    };
    co_return co_await run(body);
}

asio::awaitable<int32_t> AtspiClient::processId(AtspiHandle object) {
    auto* impl = impl_.get();
    auto body = [impl, object]() { return impl->pidOf(accessibleOf(*object)); };
    co_return co_await run(body);
}

asio::awaitable<std::optional<std::string>> AtspiClient::editableText(AtspiHandle object) {
    auto* impl = impl_.get();
    auto body = [impl, object]() -> std::optional<std::string> {
        auto* a = accessibleOf(*object);
        if (!hasState(a, ATSPI_STATE_EDITABLE)) return std::nullopt;
        return impl->text(a);
    };
    co_return co_await run(body);
}

asio::awaitable<std::optional<AtspiTextRange>> AtspiClient::selection(AtspiHandle object) {
    auto* impl = impl_.get();
    auto body = [impl, object]() -> std::optional<AtspiTextRange> {
        auto* a = accessibleOf(*object);
        auto range = impl->rawSelection(a);
        if (!range) return std::nullopt;
        // UTF-16 offsets need no conversion, so no extra read of the text.
        if (impl->unitOf(a) == OffsetUnit::utf16)
            return AtspiTextRange{std::max(range->first, 0), std::max(range->second, 0)};
        auto text = impl->text(a).value_or("");
        return AtspiTextRange{fromToolkitOffset(text, range->first, OffsetUnit::codePoint),
                              fromToolkitOffset(text, range->second, OffsetUnit::codePoint)};
    };
    co_return co_await run(body);
}

asio::awaitable<std::optional<AtspiBounds>> AtspiClient::caretBounds(AtspiHandle object) {
    auto* impl = impl_.get();
    auto body = [impl, object]() -> std::optional<AtspiBounds> {
        auto* a = accessibleOf(*object);
        auto range = impl->rawSelection(a);
        AtspiText* text = range ? atspi_accessible_get_text_iface(a) : nullptr;
        if (!text) return std::nullopt;
        auto extents = [text](int start, int end) -> std::optional<AtspiBounds> {
            ErrorSlot error;
            ::AtspiRect* r = start == end
                               ? atspi_text_get_character_extents(text, start, ATSPI_COORD_TYPE_SCREEN, &error)
                               : atspi_text_get_range_extents(text, start, end, ATSPI_COORD_TYPE_SCREEN, &error);
            if (!r) return std::nullopt;
            AtspiBounds out{static_cast<double>(r->x), static_cast<double>(r->y), static_cast<double>(r->width),
                          static_cast<double>(r->height)};
            g_free(r);
            if (error.failed() || (out.width <= 0 && out.height <= 0)) return std::nullopt;
            return out;
        };
        auto bounds = extents(range->first, range->second);
        // Past the last character there is no character to measure: the caret sits after the one before.
        if (!bounds && range->first == range->second && range->first > 0) {
            bounds = extents(range->first - 1, range->first - 1);
            if (bounds) bounds = AtspiBounds{bounds->x + bounds->width, bounds->y, 0, bounds->height};
        }
        g_object_unref(text);
        return bounds;
    };
    co_return co_await run(body);
}

asio::awaitable<bool> AtspiClient::replaceSelection(AtspiHandle object, std::string text) {
    auto* impl = impl_.get();
    auto body = [impl, object, text]() {
        auto* a = accessibleOf(*object);
        AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(a);
        if (!editable) return false;
        auto range = impl->rawSelection(a).value_or(std::make_pair(0, 0));
        // A selection edge inside a surrogate pair would leave half a character behind.
        if (impl->unitOf(a) == OffsetUnit::utf16) {
            auto current = impl->text(a).value_or("");
            range.first = static_cast<int>(utf16CharacterBoundary(current, range.first, false));
            range.second = static_cast<int>(utf16CharacterBoundary(current, range.second, true));
        }
        bool ok = true;
        if (range.second > range.first) {
            ErrorSlot error;
            ok = atspi_editable_text_delete_text(editable, range.first, range.second, &error) && !error.failed();
        }
        if (ok) {
            const auto length = impl->unitOf(a) == OffsetUnit::utf16 ? utf16Length(text) : codePointLength(text);
            ErrorSlot error;
            ok = atspi_editable_text_insert_text(editable, range.first, text.c_str(), static_cast<gint>(length),
                                                 &error) &&
                 !error.failed();
            // Typing leaves the caret behind the text; bridges leave it where their toolkit puts it.
            if (ok) {
                if (AtspiText* textIface = atspi_accessible_get_text_iface(a)) {
                    ErrorSlot caretError;
                    atspi_text_set_caret_offset(textIface, range.first + static_cast<gint>(length), &caretError);
                    g_object_unref(textIface);
                }
            }
        }
        g_object_unref(editable);
        return ok;
    };
    co_return co_await run(body);
}

asio::awaitable<bool> AtspiClient::setTextContents(AtspiHandle object, std::string text) {
    auto body = [object, text]() {
        AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(accessibleOf(*object));
        if (!editable) return false;
        ErrorSlot error;
        bool ok = atspi_editable_text_set_text_contents(editable, text.c_str(), &error) && !error.failed();
        g_object_unref(editable);
        return ok;
    };
    co_return co_await run(body);
}

asio::awaitable<bool> AtspiClient::setCaret(AtspiHandle object, int64_t utf16Offset) {
    auto* impl = impl_.get();
    auto body = [impl, object, utf16Offset]() {
        auto* a = accessibleOf(*object);
        AtspiText* text = atspi_accessible_get_text_iface(a);
        if (!text) return false;
        auto current = impl->text(a).value_or("");
        auto offset = toToolkitOffset(current, utf16Offset, impl->unitOf(a));
        ErrorSlot error;
        bool ok = atspi_text_set_caret_offset(text, static_cast<gint>(offset), &error) && !error.failed();
        g_object_unref(text);
        return ok;
    };
    co_return co_await run(body);
}

asio::awaitable<bool> AtspiClient::accessibilityEnabled() {
    co_return co_await run([]() {
        ErrorSlot error;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) return false;
        ErrorSlot callError;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000,
            nullptr, &callError);
        g_object_unref(bus);
        if (!reply) return false;
        GVariant* boxed = nullptr;
        g_variant_get(reply, "(v)", &boxed);
        bool enabled = boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(boxed);
        if (boxed) g_variant_unref(boxed);
        g_variant_unref(reply);
        return enabled;
    });
}

} // namespace quill::desktop
